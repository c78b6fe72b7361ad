// The module's state: known tokens (one per dongle seen, by serial), open
// sessions and their operations, and the entry/exit rule every C_ function
// follows. Every C_ function runs under the module's lock (ModuleCall), so the
// library below, which is not thread-safe, sees one call at a time.
#pragma once

#include <p11-kit/pkcs11.h>
#include <vorn/vorn.h>

#include <cstddef>
#include <cstdint>

namespace vorn::p11 {

inline constexpr CK_ULONG kMaxTokens = 16;    // slot IDs 0..15, in order of discovery
inline constexpr CK_ULONG kMaxSessions = 64;  // over all tokens
inline constexpr int kUserKeyPairs = VORN_KEY_PAIRS;  // key pairs 1..3 (API slots 0..2)

// One dongle of the product this module has seen. The slot stays known after
// the dongle is unplugged (the token is then absent); a dongle that reappears
// gets its slot back with a new generation, so sessions opened before see
// CKR_DEVICE_REMOVED.
struct Token {
    bool known = false;
    bool present = false;
    bool loggedIn = false;
    int32_t serial = 0;
    uint16_t cardVersion = 0;
    int32_t kind = 0;
    uint32_t generation = 0;
    vorn_dongle* dongle = nullptr;  // valid until the next list refresh
};

enum class OpKind { kEncrypt, kDecrypt, kSign, kVerify, kCount };

// Largest input an operation collects: an RSA ciphertext (128 bytes) or a
// dongle request's data (235 bytes).
inline constexpr std::size_t kMaxOpInput = VORN_MAX_REQUEST_DATA;
inline constexpr std::size_t kMaxOpOutput = 256;

// A crypto operation in progress. Input is collected (C_*Update) and the
// dongle addressed once; the result is kept until the caller has taken it,
// which makes the two-call length protocol exact.
struct Operation {
    bool active = false;
    bool computed = false;
    CK_MECHANISM_TYPE mechanism = 0;
    CK_OBJECT_HANDLE key = 0;
    int16_t keyPair = 0;  // RSA: the key pair (API slot 0..2)
    uint8_t iv[VORN_TDES_IV_BYTES] = {};
    uint8_t input[kMaxOpInput] = {};
    std::size_t inputLength = 0;
    bool inputTooLong = false;
    uint8_t output[kMaxOpOutput] = {};
    std::size_t outputLength = 0;
};

inline constexpr std::size_t kMaxObjectsPerToken = 10;

struct FindState {
    bool active = false;
    CK_OBJECT_HANDLE matches[kMaxObjectsPerToken] = {};
    std::size_t count = 0;
    std::size_t next = 0;
};

struct Session {
    bool open = false;
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    CK_SLOT_ID slot = 0;
    uint32_t generation = 0;
    CK_FLAGS flags = 0;
    Operation ops[static_cast<int>(OpKind::kCount)];
    FindState find;
};

struct ModuleState {
    bool initialized = false;
    Token tokens[kMaxTokens];
    bool listedOnce = false;
    Session sessions[kMaxSessions];
    CK_ULONG sessionsOpened = 0;  // makes handles unique, so a closed one stays invalid
};

ModuleState& State();

// Takes the module's lock (and the application's mutex when C_Initialize
// was given locking callbacks without CKF_OS_LOCKING_OK) and checks that the
// module is initialised. Use: ModuleCall call; if (call.rv != CKR_OK) return call.rv;
class ModuleCall {
public:
    explicit ModuleCall(bool needInitialized = true);
    ~ModuleCall();
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;
    CK_RV rv = CKR_OK;

private:
    bool appLocked_ = false;
};

// ------------------------------------------------------------- slots.cpp
// Rebuilds the device list and maps dongles to slots by serial number.
CK_RV RefreshTokens();
// The token of a slot ID: CKR_SLOT_ID_INVALID or CKR_TOKEN_NOT_PRESENT.
CK_RV TokenOfSlot(CK_SLOT_ID slot, Token** token);
// Marks a token absent after its dongle was found gone.
void MarkRemoved(Token& token);
void ForgetDongles();  // C_Finalize: closes the library's list

// ---------------------------------------------------------- sessions.cpp
// The open session behind a handle whose token is still the one it was
// opened on: CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED.
CK_RV SessionOf(CK_SESSION_HANDLE handle, Session** session, Token** token);
Session* OpenSessionOf(CK_SESSION_HANDLE handle);  // nullptr for no open session
void CloseSession(Session& session);
void EndOperation(Operation& op);
CK_ULONG SessionCount(CK_SLOT_ID slot, bool readWriteOnly);

// ----------------------------------------------------- device_errors.cpp
// The CKR_* code of a failed dongle call; marks the token absent when the
// dongle is gone. `refusal` is the code for an applet's own refusal in the
// context of the call (a bad ciphertext, a slot without a key, ...).
CK_RV DongleFailure(Token& token, CK_RV refusal = CKR_DEVICE_ERROR);
// True when the dongle's last failure was a refusal by a card program (not
// the link or the card layer).
bool IsAppletRefusal(int16_t apiCode);

// Space-padded copy into a fixed PKCS #11 text field.
void PadText(CK_UTF8CHAR* field, std::size_t size, const char* text);

} // namespace vorn::p11

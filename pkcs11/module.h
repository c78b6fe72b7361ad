// The module's state and its locks.
//
// A token is one dongle this module has seen (slot ID = its place in the
// table, by order of discovery). Two kinds of lock:
// - the table lock guards the token table, the slot facts and the map from
//   session handles to slots; it is held only briefly and never while a
//   dongle is addressed;
// - each token's lock guards its open dongle, its sessions and their
//   operations; every call on a slot or session holds it, so calls on
//   different dongles run in parallel and a dongle that stops answering
//   delays only its own calls.
// Order: a token's lock may be held while the table lock is taken, never the
// other way round. Scans (C_GetSlotList, C_WaitForSlotEvent) run one at a
// time under their own lock, outside both.
#pragma once

#include <p11-kit/pkcs11.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"

namespace vorn::p11 {

inline constexpr std::size_t kMaxSessionsPerToken = 256;

// A lock: the application's mutex when it asked for its own callbacks
// without CKF_OS_LOCKING_OK, else an ordinary one.
class ModuleMutex {
public:
    ModuleMutex();
    ~ModuleMutex();
    ModuleMutex(const ModuleMutex&) = delete;
    ModuleMutex& operator=(const ModuleMutex&) = delete;
    bool ok() const { return app_ != nullptr || !usesApp_; }
    void lock();
    void unlock();

private:
    bool usesApp_ = false;
    void* app_ = nullptr;
    std::mutex own_;
};

enum class OpKind { kEncrypt, kDecrypt, kSign, kVerify, kCount };

// Largest input an operation collects: an RSA ciphertext (128 bytes) or a
// dongle request's data (235 bytes).
inline constexpr std::size_t kMaxOpInput = kMaxRequestData;
inline constexpr std::size_t kMaxOpOutput = 256;

// A crypto operation in progress. Input is collected (C_*Update) and the
// dongle addressed once; the result is kept until the caller has taken it,
// which makes the two-call length protocol exact.
struct Operation {
    bool active = false;
    bool computed = false;
    CK_MECHANISM_TYPE mechanism = 0;
    CK_OBJECT_HANDLE key = 0;
    int keyPair = 0;  // RSA: the key pair 1..3
    uint8_t iv[kTdesIvBytes] = {};
    uint8_t input[kMaxOpInput] = {};
    std::size_t inputLength = 0;
    uint8_t output[kMaxOpOutput] = {};
    std::size_t outputLength = 0;
};

struct FindState {
    bool active = false;
    std::vector<CK_OBJECT_HANDLE> matches;
    std::size_t next = 0;
};

struct Session {
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    uint32_t generation = 0;
    CK_FLAGS flags = 0;
    Operation ops[static_cast<int>(OpKind::kCount)];
    FindState find;
};

// What the module knows of a lock on a key pair or data area, without ever
// writing to find out: a write the dongle refused as locked, or one it took.
enum class LockKnown : uint8_t { kUnknown, kUnlocked, kLocked };

struct Token {
    // Fixed once the token is made.
    CK_SLOT_ID slot = 0;

    // Changed under both locks (a serial number learnt at the login), so
    // either lock is enough to read them.
    uint32_t serial = 0;
    bool serialKnown = false;

    // Under the table lock.
    bool present = false;
    bool hid = true;
    uint16_t cardVersion = 0;
    std::string path;
    uint32_t generation = 0;  // changes each time the dongle comes back
    bool eventPending = false;

    // Under the token's lock.
    ModuleMutex lock;
    DevicePtr device;
    uint32_t deviceGeneration = 0;  // the generation the device was opened for
    bool loggedIn = false;
    LockKnown pairLock[kKeyPairs] = {};
    LockKnown areaLock[2] = {};
    std::map<CK_SESSION_HANDLE, Session> sessions;
};

// -------------------------------------------------------------- library.cpp

// Checks that the module is initialised (and starts afresh in a forked
// child). Use: ModuleCall call; if (call.rv != CKR_OK) return call.rv;
struct ModuleCall {
    ModuleCall();
    CK_RV rv = CKR_OK;
};

// A call on one token: holds the token's lock while it lives, and marks the
// token absent when its dongle turned out unplugged.
class TokenCall {
public:
    TokenCall() = default;
    ~TokenCall();
    TokenCall(const TokenCall&) = delete;
    TokenCall& operator=(const TokenCall&) = delete;

    Token* token = nullptr;
    Session* session = nullptr;  // for EnterSession

    void Attach(std::shared_ptr<Token> token);  // takes the token's lock

private:
    std::shared_ptr<Token> hold_;
};

// The table lock, for the files that keep the token table.
std::mutex& TableLock();
// Wakes C_WaitForSlotEvent callers (a scan found a change, or C_Finalize).
void NotifySlotWaiters();
// Waits on the table lock (held) for a change, at most `milliseconds`.
void WaitForSlotChange(std::unique_lock<std::mutex>& table, int milliseconds);
// Whether the module is initialised; under the table lock.
bool Initialized();
// Set once the first scan ran (C_GetSlotList fills from what it found).
bool& Scanned();
// The token of a slot ID (nullptr for none); under the table lock.
std::shared_ptr<Token> TokenAt(CK_SLOT_ID slot);
std::vector<std::shared_ptr<Token>>& Tokens();  // under the table lock

// Enters a slot's token: CKR_SLOT_ID_INVALID; with needPresent also
// CKR_TOKEN_NOT_PRESENT, and the dongle is opened if it is not yet.
CK_RV EnterSlot(CK_SLOT_ID slot, bool needPresent, TokenCall* call);
// Enters the session behind a handle whose token is still the one it was
// opened on: CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED.
CK_RV EnterSession(CK_SESSION_HANDLE handle, TokenCall* call, bool needDevice = true);
// CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT or CKR_OK, from the table alone.
CK_RV CheckSlotPresent(CK_SLOT_ID slot);
// Registers / forgets a session handle's slot.
CK_SESSION_HANDLE NewSessionHandle(CK_SLOT_ID slot);
void ForgetSessionHandle(CK_SESSION_HANDLE handle);
// Marks a token absent (its dongle is gone); under the token's lock.
void MarkRemoved(Token& token);

// ---------------------------------------------------------------- slots.cpp

// Scans for dongles and brings the token table up to date. `events` marks
// tokens that came or went since the last scan.
CK_RV RefreshTokens();

// ------------------------------------------------------------- sessions.cpp

void EndOperation(Operation& op);
void CloseAllSessions(Token& token);

// Space-padded copy into a fixed PKCS #11 text field.
void PadText(CK_UTF8CHAR* field, std::size_t size, const char* text);

} // namespace vorn::p11

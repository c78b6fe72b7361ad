// Fuzz target: the PKCS #11 module over an in-process simulated dongle. Each
// input initialises the module, opens a session on the dongle's slot and
// makes the calls the input chooses, with templates (attribute types from a
// table or the input, values and lengths from the input) and buffer lengths
// from the input. Beyond the sanitizers it checks:
//   - the two-call protocol: a length asked for (pValue NULL, or no output
//     buffer) is what the second call with a buffer of that length gives,
//     and nothing is written past a buffer;
//   - a read (C_GetAttributeValue, C_FindObjects*, the info calls) changes
//     nothing on the dongle.
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/temp_dir.h"
#include "support/sim_platform.h"

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

// Declared here because Calls::StoreFile needs it; the definition stands after the unnamed
// namespace, outside it.
const std::string& StoreHome();

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bounds the time of one input; whatever follows the 48th operation is left unread.
constexpr int kMaxCalls = 48;
constexpr std::size_t kMaxAttributes = 8;
constexpr std::size_t kMaxValue = 1100; // a certificate fits
constexpr std::uint8_t kGuard = 0xC5;
// Extra bytes behind the length the module is told, filled with kGuard. A changed one shows a
// write past the buffer even where the write stays inside the allocation.
constexpr std::size_t kGuardBytes = 16;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "pkcs11: %s\n", what);
    std::abort();
}

// Type() picks from this table by position, so inserting or reordering entries changes what saved
// inputs mean. Its length also sets how many pick values are left for raw types.
constexpr CK_ATTRIBUTE_TYPE kTypes[] = {
    CKA_CLASS,       CKA_TOKEN,        CKA_PRIVATE,       CKA_LABEL,         CKA_ID,
    CKA_KEY_TYPE,    CKA_VALUE,        CKA_VALUE_LEN,     CKA_MODULUS,       CKA_MODULUS_BITS,
    CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,     CKA_EXPONENT_1,
    CKA_EXPONENT_2,  CKA_COEFFICIENT,  CKA_ENCRYPT,       CKA_DECRYPT,       CKA_SIGN,
    CKA_VERIFY,      CKA_WRAP,         CKA_UNWRAP,        CKA_DERIVE,        CKA_SENSITIVE,
    CKA_EXTRACTABLE, CKA_MODIFIABLE,   CKA_DESTROYABLE,   CKA_LOCAL,         CKA_APPLICATION,
    CKA_OBJECT_ID,   CKA_ALLOWED_MECHANISMS, CKA_KEY_GEN_MECHANISM, CKA_SUBJECT, CKA_START_DATE,
    CKA_CERTIFICATE_TYPE, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_TRUSTED, CKA_CERTIFICATE_CATEGORY,
    CKA_URL,         CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
};
constexpr CK_ULONG kClasses[] = {CKO_DATA, CKO_SECRET_KEY, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_CERTIFICATE};
// Picked by a byte modulo the count, whatever the operation, so an Init call also meets mechanisms
// that do not suit it.
constexpr CK_MECHANISM_TYPE kMechanisms[] = {CKM_RSA_PKCS, CKM_DES3_CBC_PAD, CKM_SHA_1_HMAC, CKM_RSA_X_509,
                                             CKM_DES3_CBC, CKM_RSA_PKCS_KEY_PAIR_GEN};

// One attribute of a template with the storage its value lives in.
struct Template {
    // Each pValue points into the heap block of the entry of values with the same index. Moving a
    // Template keeps those blocks, but a copy would still point into the original, so pass it by
    // reference or move it.
    std::vector<CK_ATTRIBUTE> attributes;
    std::vector<Bytes> values;

    // A null pointer goes with a count of zero, so the module also sees the empty template in its
    // plainest form.
    CK_ATTRIBUTE* data() { return attributes.empty() ? nullptr : attributes.data(); }
    CK_ULONG count() const { return attributes.size(); }
};

// Turns the bytes of one input into module calls on a current session. One() picks an operation
// and the operation reads its own arguments from the same input, so the order of reads within each
// method is part of the corpus format. Operations that replace the session update session_, and
// the next ones use it. The input, the function list and the platform are borrowed and must
// outlive the object.
class Calls {
public:
    Calls(vorn::fuzz::FuzzInput& in, CK_FUNCTION_LIST* f, vorn::testing::SimPlatform& platform)
        : in_(in), f_(f), platform_(platform) {}

    void Run(CK_SESSION_HANDLE session) {
        session_ = session;
        // The input is checked only between operations; one that runs dry midway finishes with
        // zeros for its remaining arguments.
        for (int call = 0; call < kMaxCalls && !in_.Exhausted(); ++call) One();
    }

private:
    CK_ATTRIBUTE_TYPE Type() {
        const std::uint8_t pick = in_.Byte();
        // The table has 42 entries, so picks 0 to 251 cover it evenly six times (0, 42 and 84 all
        // give CKA_CLASS) and only 252 to 255 go on to a raw type.
        if (pick < std::size(kTypes) * 6) return kTypes[pick % std::size(kTypes)];
        // The 16-bit number fills the low bits and the extra byte bits 24 to 31, which reaches the
        // vendor range from 0x80000000 up.
        return in_.U16() | static_cast<CK_ULONG>(in_.Byte()) << 24; // vendor and unknown types too
    }
    CK_OBJECT_HANDLE Handle() {
        const std::uint8_t pick = in_.Byte();
        // Small handles are the likely ones to exist, so 240 of 256 picks give 0 to 19, with 0 the
        // invalid handle. The rest give numbers with a zero low byte: 0x0102 becomes 0x010200.
        if (pick < 240) return pick % 20;
        return static_cast<CK_OBJECT_HANDLE>(in_.U16()) << 8;
    }

    // A value for a template that says something: a class, a boolean, a
    // number, or bytes of the input.
    Bytes Value(CK_ATTRIBUTE_TYPE type) {
        const std::uint8_t how = in_.Byte();
        // An even byte gives a real class, so templates often get past the class check. An odd one
        // falls through to the switch, where it can only reach the number or the raw bytes, never
        // the one-byte boolean.
        if (type == CKA_CLASS && how % 2 == 0) return Ulong(kClasses[in_.Byte() % std::size(kClasses)]);
        switch (how % 4) {
        case 0: return Bytes{static_cast<std::uint8_t>(in_.Byte() % 2)};
        case 1: return Ulong(in_.U16());
        default: {
            std::size_t taken = 0;
            // Asks for 0 to 1099 bytes and may get fewer near the end of the input.
            const std::uint8_t* at = in_.Take(in_.U16() % kMaxValue, &taken);
            return Bytes(at, at + taken);
        }
        }
    }
    // The number in the machine's own byte order and width, as the module reads a CK_ULONG
    // attribute from memory.
    static Bytes Ulong(CK_ULONG value) {
        Bytes bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    }

    Template Filled() {
        Template t;
        // 0 to 8 attributes. Nothing keeps a type from coming twice, so the module must cope with
        // duplicates and contradictions.
        const std::size_t n = in_.Byte() % (kMaxAttributes + 1);
        t.values.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const CK_ATTRIBUTE_TYPE type = Type();
            t.values.push_back(Value(type));
            Bytes& v = t.values.back();
            // The pointer is taken from the stored element, not from a temporary, so it stays good
            // once Filled returns. An empty value goes in as a null pointer with length zero.
            t.attributes.push_back({type, v.empty() ? nullptr : v.data(), static_cast<CK_ULONG>(v.size())});
        }
        return t;
    }

    const vorn::sim::DongleState& Dongle() { return platform_.Dongle().State(); }

    // A read must leave the dongle as it was.
    template <typename Read>
    void Reading(Read read) {
        // A full copy, not a reference: State() shows the live dongle, which would compare equal
        // to itself. A return inside the callable leaves only the callable, so the comparison runs
        // on early exits too.
        const vorn::sim::DongleState before = Dongle();
        read();
        if (!(Dongle() == before)) Fail("a read changed the dongle");
    }

    // C_GetAttributeValue twice: the lengths, then buffers of those lengths
    // (or shorter or longer ones, as the input says), each with a guard.
    void GetAttributes() {
        const CK_OBJECT_HANDLE object = Handle();
        const std::size_t n = in_.Byte() % (kMaxAttributes + 1);
        std::vector<CK_ATTRIBUTE> asked(n);
        for (CK_ATTRIBUTE& a : asked) a = {Type(), nullptr, 0};
        const CK_RV first = f_->C_GetAttributeValue(session_, object, asked.empty() ? nullptr : asked.data(), n);
        // These two errors concern single attributes: PKCS #11 still has the module fill in the
        // others and mark the failed ones unavailable, so the second call is worth making. After
        // any other code the lengths mean nothing.
        if (first != CKR_OK && first != CKR_ATTRIBUTE_TYPE_INVALID && first != CKR_ATTRIBUTE_SENSITIVE) return;
        std::vector<Bytes> buffers(n);
        // A copy, so that asked keeps the lengths of the first call to compare with after the
        // second call has overwritten those in filled.
        std::vector<CK_ATTRIBUTE> filled = asked;
        std::vector<CK_ULONG> offered(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Leaves pValue null, by which the checking loop below knows to skip this attribute.
            if (asked[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
            // Also keeps a wild length from turning into a huge allocation a few lines on.
            if (asked[i].ulValueLen > 4096) Fail("an attribute longer than any the token holds");
            const std::uint8_t how = in_.Byte() % 4;
            CK_ULONG length = asked[i].ulValueLen;
            // For a 128-byte attribute, 1 offers 127 bytes, 2 offers 131, and 0 or 3 exactly 128.
            // A zero length cannot be shortened, as the unsigned number would wrap.
            if (how == 1 && length > 0) --length;
            if (how == 2) length += 3;
            offered[i] = length;
            // Thanks to the guard the block is never empty, so pValue is not null even for a zero
            // length and the second call is not taken for another length query.
            buffers[i].assign(length + kGuardBytes, kGuard);
            filled[i].pValue = buffers[i].data();
            filled[i].ulValueLen = length;
        }
        const CK_RV second = f_->C_GetAttributeValue(session_, object, filled.empty() ? nullptr : filled.data(), n);
        bool shortBuffer = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (filled[i].pValue == nullptr) continue;
            // Starts at the length offered, not the true one, so a module that ignores a short
            // length and writes the whole value is caught at the first byte too many.
            for (std::size_t k = offered[i]; k < buffers[i].size(); ++k) {
                if (buffers[i][k] != kGuard) Fail("an attribute written past its buffer");
            }
            // A buffer that was too short must come back marked unavailable, and one that was
            // large enough must report the length of the first call, not the larger size offered.
            if (offered[i] < asked[i].ulValueLen) {
                shortBuffer = true;
                if (filled[i].ulValueLen != CK_UNAVAILABLE_INFORMATION) Fail("a short buffer not marked unavailable");
            } else if (filled[i].ulValueLen != asked[i].ulValueLen) {
                Fail("the second call gives another length than the first");
            }
        }
        // With a sensitive or unknown attribute beside it, either code may come.
        if (shortBuffer && first == CKR_OK && second != CKR_BUFFER_TOO_SMALL) {
            Fail("a short buffer without CKR_BUFFER_TOO_SMALL");
        }
        // Holds whatever the first call returned, since no buffer offered was smaller than its
        // attribute.
        if (!shortBuffer && second == CKR_BUFFER_TOO_SMALL) Fail("CKR_BUFFER_TOO_SMALL with every buffer large enough");
    }

    void Find() {
        Template t = Filled();
        // After a refused Init there is no search to finish, so leaving without C_FindObjectsFinal
        // is right here and only here.
        if (f_->C_FindObjectsInit(session_, t.data(), t.count()) != CKR_OK) return;
        CK_OBJECT_HANDLE found[20];
        // Several rounds let the module continue a search where the last round stopped. The most
        // asked for is 19, which fits found, and zero is asked for too.
        for (int round = 0; round < 3; ++round) {
            const CK_ULONG max = in_.Byte() % 20;
            CK_ULONG count = 0;
            if (f_->C_FindObjects(session_, found, max, &count) != CKR_OK) break;
            if (count > max) Fail("more objects than asked for");
        }
        // Also runs after a failed round: a search left open would make later C_FindObjectsInit
        // calls on this session fail as already active.
        f_->C_FindObjectsFinal(session_);
    }

    // An operation's two calls: the length, then a buffer of it (or shorter).
    void Crypt(bool encrypt) {
        CK_MECHANISM mechanism{kMechanisms[in_.Byte() % std::size(kMechanisms)], nullptr, 0};
        std::uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Half of the choices leave the parameter out, which CBC mechanisms must refuse and the
        // RSA ones expect.
        if (in_.Byte() % 2 == 0) {
            mechanism.pParameter = iv;
            mechanism.ulParameterLen = in_.Byte() % 2 == 0 ? sizeof iv : in_.Byte() % 16;
        }
        const CK_OBJECT_HANDLE key = Handle();
        const CK_RV init = encrypt ? f_->C_EncryptInit(session_, &mechanism, key) : f_->C_DecryptInit(session_, &mechanism, key);
        if (init != CKR_OK) return;
        std::size_t taken = 0;
        const std::uint8_t* at = in_.Take(in_.U16() % kMaxValue, &taken);
        // A heap copy of exactly the bytes taken, so a sanitizer can see the module read past its
        // input, which it could not while the bytes sat in the middle of the larger fuzz input.
        Bytes input(at, at + taken);
        CK_BYTE_PTR data = input.empty() ? nullptr : input.data();
        CK_ULONG needed = 0;
        // Both directions go through the same checks; the lambda passes the same data each time,
        // as the two-call protocol requires.
        const auto call = [&](CK_BYTE_PTR out, CK_ULONG* length) {
            return encrypt ? f_->C_Encrypt(session_, data, input.size(), out, length)
                           : f_->C_Decrypt(session_, data, input.size(), out, length);
        };
        // A successful length query leaves the operation active, so the calls below continue it
        // without another Init.
        if (call(nullptr, &needed) != CKR_OK) return; // the operation has ended
        if (needed > 4096) Fail("an output length beyond any operation's");
        // The test for zero comes first because needed - 1 would wrap, and because no input byte
        // is spent when there is nothing to shorten.
        if (needed > 0 && in_.Byte() % 3 == 0) {
            Bytes small(needed - 1 + kGuardBytes, kGuard);
            CK_ULONG length = needed - 1;
            // CKR_BUFFER_TOO_SMALL must not end the operation: the full-size call further down
            // depends on it still being active.
            if (call(small.data(), &length) != CKR_BUFFER_TOO_SMALL) Fail("a short output buffer taken");
            if (length != needed) Fail("a short buffer does not tell the length needed");
            // For needed = 16 the module is told 15, so the check runs from index 15 on and
            // catches the sixteenth byte being written.
            for (std::size_t k = needed - 1; k < small.size(); ++k) {
                if (small[k] != kGuard) Fail("an output written past a short buffer");
            }
        }
        Bytes out(needed + kGuardBytes, kGuard);
        CK_ULONG length = needed;
        const CK_RV rv = call(out.data(), &length);
        for (std::size_t k = needed; k < out.size(); ++k) {
            if (out[k] != kGuard) Fail("an output written past its buffer");
        }
        // Less is allowed, because the length query may give an upper bound: a padded ciphertext
        // of 16 bytes may be announced as 16 and decrypt to 11.
        if (rv == CKR_OK && length > needed) Fail("more output than the length it asked for");
    }

    void SignOrVerify(bool sign) {
        CK_MECHANISM mechanism{kMechanisms[in_.Byte() % std::size(kMechanisms)], nullptr, 0};
        const CK_OBJECT_HANDLE key = Handle();
        std::size_t taken = 0;
        const std::uint8_t* at = in_.Take(in_.U16() % kMaxValue, &taken);
        Bytes input(at, at + taken);
        CK_BYTE_PTR data = input.empty() ? nullptr : input.data();
        if (sign) {
            // As in Crypt, the length query must leave the operation active for the call that
            // fetches the signature.
            if (f_->C_SignInit(session_, &mechanism, key) != CKR_OK) return;
            CK_ULONG needed = 0;
            if (f_->C_Sign(session_, data, input.size(), nullptr, &needed) != CKR_OK) return;
            if (needed > 4096) Fail("a signature length beyond any mechanism's");
            Bytes out(needed + kGuardBytes, kGuard);
            CK_ULONG length = needed;
            const CK_RV rv = f_->C_Sign(session_, data, input.size(), out.data(), &length);
            // Checked whatever C_Sign returned, since a failing call must not write past the
            // buffer either.
            for (std::size_t k = needed; k < out.size(); ++k) {
                if (out[k] != kGuard) Fail("a signature written past its buffer");
            }
            if (rv == CKR_OK && length > needed) Fail("a longer signature than asked for");
        } else {
            if (f_->C_VerifyInit(session_, &mechanism, key) != CKR_OK) return;
            std::size_t signatureLength = 0;
            // 0 to 39 bytes, so both sides of the 20 bytes of a SHA-1 HMAC are reached, while an
            // RSA signature of 128 bytes can only be met with one too short.
            const std::uint8_t* signature = in_.Take(in_.Byte() % 40, &signatureLength);
            Bytes copy(signature, signature + signatureLength);
            // The result is not judged: the signature is the input's, so both acceptance and
            // refusal are possible answers.
            f_->C_Verify(session_, data, input.size(), copy.empty() ? nullptr : copy.data(), copy.size());
        }
    }

    void Info() {
        CK_TOKEN_INFO token;
        CK_SLOT_INFO slot;
        CK_SESSION_INFO session;
        CK_MECHANISM_INFO mechanism;
        f_->C_GetTokenInfo(0, &token);
        f_->C_GetSlotInfo(0, &slot);
        f_->C_GetSessionInfo(session_, &session);
        f_->C_GetMechanismInfo(0, kMechanisms[in_.Byte() % std::size(kMechanisms)], &mechanism);
        CK_ULONG count = 0;
        if (f_->C_GetMechanismList(0, nullptr, &count) != CKR_OK || count > 64) return;
        // Two entries more than the module is told of, all set to a marker; the one at index count
        // must still hold it afterwards.
        std::vector<CK_MECHANISM_TYPE> list(count + 2, 0xC5C5C5C5);
        CK_ULONG given = count;
        // The caller runs this within Reading, with nothing plugged or unplugged between the two
        // calls, so the count has no reason to differ.
        if (f_->C_GetMechanismList(0, list.data(), &given) != CKR_OK || given != count) Fail("the mechanism list changed length");
        if (list[count] != 0xC5C5C5C5) Fail("a mechanism written past the list");
    }

    // An operation in parts: Init, Updates, Final, each output by the
    // two-call protocol.
    void InParts() {
        const int kind = in_.Byte() % 4; // encrypt, decrypt, sign, verify
        CK_MECHANISM mechanism{kMechanisms[in_.Byte() % std::size(kMechanisms)], nullptr, 0};
        std::uint8_t iv[8] = {8, 7, 6, 5, 4, 3, 2, 1};
        if (in_.Byte() % 2 == 0) {
            mechanism.pParameter = iv;
            mechanism.ulParameterLen = sizeof iv;
        }
        const CK_OBJECT_HANDLE key = Handle();
        CK_RV rv = kind == 0   ? f_->C_EncryptInit(session_, &mechanism, key)
                   : kind == 1 ? f_->C_DecryptInit(session_, &mechanism, key)
                   : kind == 2 ? f_->C_SignInit(session_, &mechanism, key)
                               : f_->C_VerifyInit(session_, &mechanism, key);
        if (rv != CKR_OK) return;
        // 0 to 3 parts; with none, Final follows Init directly and the module has to finish an
        // operation that saw no data.
        const int parts = in_.Byte() % 4;
        for (int part = 0; part < parts && rv == CKR_OK; ++part) {
            std::size_t taken = 0;
            const std::uint8_t* at = in_.Take(in_.U16() % kMaxValue, &taken);
            Bytes input(at, at + taken);
            CK_BYTE_PTR data = input.empty() ? nullptr : input.data();
            // Signing and verifying take data in without giving any out, so there is no length to
            // ask for until Final.
            if (kind >= 2) {
                rv = kind == 2 ? f_->C_SignUpdate(session_, data, input.size()) : f_->C_VerifyUpdate(session_, data, input.size());
                continue;
            }
            // TwoCalls may pass the same part up to three times. Only the call that delivers the
            // output may consume it; a module that took it in on the length query would process it
            // twice.
            rv = TwoCalls([&](CK_BYTE_PTR out, CK_ULONG* length) {
                return kind == 0 ? f_->C_EncryptUpdate(session_, data, input.size(), out, length)
                                 : f_->C_DecryptUpdate(session_, data, input.size(), out, length);
            });
        }
        // An error in an Update has already ended the operation, so Final would only test the
        // refusal of a missing one.
        if (rv != CKR_OK) return; // the operation has ended
        if (kind == 3) {
            std::size_t signatureLength = 0;
            const std::uint8_t* signature = in_.Take(in_.Byte() % 40, &signatureLength);
            Bytes copy(signature, signature + signatureLength);
            f_->C_VerifyFinal(session_, copy.empty() ? nullptr : copy.data(), copy.size());
            return;
        }
        // The code returned is not needed, as the operation is over either way; the checks are
        // those inside TwoCalls.
        TwoCalls([&](CK_BYTE_PTR out, CK_ULONG* length) {
            return kind == 0 ? f_->C_EncryptFinal(session_, out, length)
                  : kind == 1 ? f_->C_DecryptFinal(session_, out, length)
                              : f_->C_SignFinal(session_, out, length);
        });
    }

    // The length, then a buffer of it (or one byte short first): nothing
    // past a buffer, a short one refused with the length needed.
    template <typename Call>
    CK_RV TwoCalls(Call call) {
        // Returns the code of the first call that settles the matter: the length query's if it
        // fails, otherwise the full-size call's. InParts stops its loop on anything but CKR_OK.
        CK_ULONG needed = 0;
        const CK_RV asked = call(nullptr, &needed);
        if (asked != CKR_OK) return asked;
        if (needed > 4096) Fail("an output length beyond any operation's");
        if (needed > 0 && in_.Byte() % 3 == 0) {
            Bytes small(needed - 1 + kGuardBytes, kGuard);
            CK_ULONG length = needed - 1;
            // The refusal must keep both the operation and its pending data, because the full-size
            // call below asks for the same output again.
            if (call(small.data(), &length) != CKR_BUFFER_TOO_SMALL) Fail("a short output buffer taken");
            if (length != needed) Fail("a short buffer does not tell the length needed");
            for (std::size_t k = needed - 1; k < small.size(); ++k) {
                if (small[k] != kGuard) Fail("an output written past a short buffer");
            }
        }
        Bytes out(needed + kGuardBytes, kGuard);
        CK_ULONG length = needed;
        const CK_RV rv = call(out.data(), &length);
        for (std::size_t k = needed; k < out.size(); ++k) {
            if (out[k] != kGuard) Fail("an output written past its buffer");
        }
        if (rv == CKR_OK && length > needed) Fail("more output than the length it asked for");
        return rv;
    }

    // A PIN of the input's bytes (mostly digits), for a user type of the input.
    void Login() {
        // The last entry is none of the user types PKCS #11 defines, so the module must refuse it.
        const CK_USER_TYPE users[] = {CKU_USER, CKU_SO, CKU_CONTEXT_SPECIFIC, 7};
        const CK_USER_TYPE user = users[in_.Byte() % 4];
        std::size_t taken = 0;
        const std::uint8_t* at = in_.Take(in_.Byte() % 12, &taken);
        Bytes pin(at, at + taken);
        if (in_.Byte() % 2 == 0) {
            // Folds each byte to a digit, since a PIN of random bytes would seldom look like one:
            // 0x41 is 65, and 65 % 10 gives '5'.
            for (std::uint8_t& b : pin) b = static_cast<std::uint8_t>('0' + b % 10);
        }
        f_->C_Login(session_, user, pin.empty() ? nullptr : pin.data(), pin.size());
    }

    // What the module does not do, and the calls of the token's and the
    // objects' administration: each refused or answered without a trace.
    void Administration() {
        // Most results here are dropped: a refusal is as good as an answer, and what counts is
        // that the calls do not crash or disturb the state. The arguments are read before the
        // switch, so each branch spends the same input bytes first.
        CK_BYTE buffer[64] = {};
        CK_ULONG length = sizeof buffer;
        CK_MECHANISM mechanism{kMechanisms[in_.Byte() % std::size(kMechanisms)], nullptr, 0};
        CK_OBJECT_HANDLE object = Handle();
        CK_OBJECT_HANDLE made = 0;
        CK_INFO info;
        CK_UTF8CHAR label[32];
        // PKCS #11 labels are 32 characters padded with blanks and carry no terminator.
        std::memset(label, ' ', sizeof label);
        // Passed with length 8 throughout, so the string's terminator is not part of the PIN.
        CK_UTF8CHAR pin[] = "12345678";
        CK_SLOT_ID slot = 0;
        switch (in_.Byte() % 8) {
        case 0:
            f_->C_GetOperationState(session_, buffer, &length);
            f_->C_SetOperationState(session_, buffer, sizeof buffer, 0, 0);
            f_->C_DigestInit(session_, &mechanism);
            f_->C_Digest(session_, buffer, 8, buffer, &length);
            f_->C_DigestUpdate(session_, buffer, 8);
            f_->C_DigestKey(session_, object);
            f_->C_DigestFinal(session_, buffer, &length);
            break;
        case 1:
            f_->C_SignRecoverInit(session_, &mechanism, object);
            f_->C_SignRecover(session_, buffer, 8, buffer, &length);
            f_->C_VerifyRecoverInit(session_, &mechanism, object);
            f_->C_VerifyRecover(session_, buffer, 8, buffer, &length);
            f_->C_DigestEncryptUpdate(session_, buffer, 8, buffer, &length);
            f_->C_DecryptDigestUpdate(session_, buffer, 8, buffer, &length);
            f_->C_SignEncryptUpdate(session_, buffer, 8, buffer, &length);
            f_->C_DecryptVerifyUpdate(session_, buffer, 8, buffer, &length);
            break;
        case 2: {
            Template t = Filled();
            f_->C_GenerateKey(session_, &mechanism, t.data(), t.count(), &made);
            f_->C_WrapKey(session_, &mechanism, object, Handle(), buffer, &length);
            f_->C_UnwrapKey(session_, &mechanism, object, buffer, 8, t.data(), t.count(), &made);
            f_->C_DeriveKey(session_, &mechanism, object, t.data(), t.count(), &made);
            f_->C_SeedRandom(session_, buffer, 8);
            f_->C_GetFunctionStatus(session_);
            f_->C_CancelFunction(session_);
            break;
        }
        case 3: {
            Template t = Filled();
            f_->C_CopyObject(session_, object, t.data(), t.count(), &made);
            CK_ULONG size = 0;
            // Only the size query is held to change nothing; the copy before it stays outside, as
            // it may create an object.
            Reading([&] { f_->C_GetObjectSize(session_, object, &size); });
            break;
        }
        case 4:
            f_->C_InitToken(0, pin, 8, label);
            f_->C_InitPIN(session_, pin, 8);
            f_->C_SetPIN(session_, pin, 8, pin, 8);
            Reading([&] { f_->C_GetInfo(&info); });
            break;
        case 5: {
            // The slot list by the two-call protocol, with a short list too.
            Reading([&] {
                const CK_BBOOL present = in_.Byte() % 2 == 0 ? CK_TRUE : CK_FALSE;
                CK_ULONG count = 0;
                if (f_->C_GetSlotList(present, nullptr, &count) != CKR_OK || count > 16) return;
                // The count is at most 16 here, so index offered is inside the array and there is
                // always a marker entry behind the part the module may fill.
                CK_SLOT_ID slots[18];
                std::fill(std::begin(slots), std::end(slots), 0xC5C5C5C5);
                // With one slot the short list has room for none, yet the pointer is not null, so
                // this is not a length query: the answer must be CKR_BUFFER_TOO_SMALL with the
                // count set back to 1.
                CK_ULONG given = count > 0 && in_.Byte() % 2 == 0 ? count - 1 : count;
                const CK_ULONG offered = given;
                const CK_RV rv = f_->C_GetSlotList(present, slots, &given);
                if (offered < count && (rv != CKR_BUFFER_TOO_SMALL || given != count)) Fail("a short slot list taken");
                if (offered == count && (rv != CKR_OK || given != count)) Fail("the slot list changed length");
                if (slots[offered] != 0xC5C5C5C5) Fail("a slot written past the list");
            });
            break;
        }
        case 6: f_->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr); break;
        default:
            if (in_.Byte() % 2 == 0) {
                // Two thirds of the choices close the current session and the others a handle that
                // may name nothing.
                f_->C_CloseSession(in_.Byte() % 3 == 0 ? Handle() : session_);
            } else {
                f_->C_CloseAllSessions(in_.Byte() % 3 == 0 ? Handle() : 0);
            }
            // The current session may be gone now, so a new one is opened to keep the rest of the
            // input useful.
            Reopen();
            break;
        }
    }

    void Reopen() {
        CK_SLOT_ID slots[4];
        CK_ULONG count = 4;
        CK_SESSION_HANDLE other = CK_INVALID_HANDLE;
        // CKF_SERIAL_SESSION has to be set in any C_OpenSession call or PKCS #11 refuses it; three
        // quarters of the choices ask for read-write as well.
        const CK_FLAGS flags = CKF_SERIAL_SESSION | (in_.Byte() % 4 != 0 ? CKF_RW_SESSION : 0);
        // On failure session_ keeps the old handle, which may be stale; the operations that follow
        // then test how the module treats it.
        if (f_->C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count >= 1 &&
            f_->C_OpenSession(slots[0], flags, nullptr, nullptr, &other) == CKR_OK) {
            session_ = other;
        }
    }

    // The dongle taken away (its sessions go, events come) or plugged in again.
    void Plugging() {
        if (plugged_) {
            platform_.Unplug();
        } else {
            platform_.Plug();
        }
        plugged_ = !plugged_;
        CK_SLOT_ID slot = 0;
        // Fetches the event of the change without blocking; with none pending, a blocking call
        // would hang the target.
        f_->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
        // The flag is tested first, so the byte is read only after plugging in. Without a reopen
        // the next calls go on with the handle from before the dongle was taken away.
        if (plugged_ && in_.Byte() % 2 == 0) Reopen();
    }

    // The store file rewritten under the module (by another program of the
    // user): its text from the input, mostly after the format's first line.
    void StoreFile() {
        const std::string directory = StoreHome() + "/vorn/pkcs11";
        std::error_code ignored;
        std::filesystem::create_directories(directory, ignored);
        // Set explicitly, because create_directories leaves the modes to the umask, and both
        // levels are to be open to the owner alone.
        chmod((StoreHome() + "/vorn").c_str(), 0700);
        chmod(directory.c_str(), 0700);
        std::size_t taken = 0;
        const std::uint8_t* at = in_.Take(in_.U16() % 2048, &taken);
        // One choice in eight leaves the first line out, and so does a spent input, whose zero
        // byte counts as that choice.
        std::string text = in_.Byte() % 8 != 0 ? "vorn-pkcs11-store 1\n" : "";
        text.append(reinterpret_cast<const char*>(at), taken);
        const std::string path = directory + "/" + std::to_string(Dongle().serial);
        // Written beside the real file and renamed over it, so the module finds either the old
        // text or the whole new one, not a half-written file.
        const std::string next = path + ".fuzz";
        const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        // After a short write the old file stays in place; the leftover is truncated by the next
        // attempt or removed with the directory at the next input.
        if (written) rename(next.c_str(), path.c_str());
    }

    // The module finalized and initialized again with the input's arguments:
    // the application's mutexes (all four, or some), flags, a reserved pointer.
    void Restart() {
        // Ends all sessions and makes the handles invalid, which is why Reopen follows at the end.
        f_->C_Finalize(nullptr);
        CK_C_INITIALIZE_ARGS args{};
        const std::uint8_t how = in_.Byte();
        if ((how & 1) != 0) {
            args.CreateMutex = CreateMutex;
            args.DestroyMutex = DestroyMutex;
            args.LockMutex = LockMutex;
            args.UnlockMutex = UnlockMutex;
            // PKCS #11 wants all four functions or none, so this set of three must be refused.
            if ((how & 2) != 0) args.LockMutex = nullptr;
        }
        if ((how & 4) != 0) args.flags |= CKF_OS_LOCKING_OK;
        if ((how & 8) != 0) args.flags |= CKF_LIBRARY_CANT_CREATE_OS_THREADS;
        int reserved = 0;
        // A reserved pointer that is not null must be refused as well.
        if ((how & 16) != 0) args.pReserved = &reserved;
        // The first attempt may be refused for its arguments, but then a plain start has to work.
        // A byte of 3 gives the incomplete mutex set and so the second attempt; 32 passes null at
        // once. Either way the module is initialized on return, which the final C_Finalize relies
        // on.
        if (f_->C_Initialize((how & 32) != 0 ? nullptr : &args) != CKR_OK && f_->C_Initialize(nullptr) != CKR_OK) {
            Fail("the module does not start again");
        }
        Reopen();
    }
    // Static, as the module keeps plain function pointers and may call them long after args and
    // even this object are gone. The mutex belongs to the module until it passes it to
    // DestroyMutex.
    static CK_RV CreateMutex(CK_VOID_PTR_PTR mutex) {
        *mutex = new std::mutex;
        return CKR_OK;
    }
    static CK_RV DestroyMutex(CK_VOID_PTR mutex) {
        delete static_cast<std::mutex*>(mutex);
        return CKR_OK;
    }
    static CK_RV LockMutex(CK_VOID_PTR mutex) {
        // A std::mutex is not recursive, so the module must not lock one twice on the same thread.
        static_cast<std::mutex*>(mutex)->lock();
        return CKR_OK;
    }
    static CK_RV UnlockMutex(CK_VOID_PTR mutex) {
        static_cast<std::mutex*>(mutex)->unlock();
        return CKR_OK;
    }

    void One() {
        // The selector values are part of the corpus format: renumbering a case changes what saved
        // inputs do. Only 11 has no case of its own and goes to the default, so a byte of 29 asks
        // for random bytes.
        switch (in_.Byte() % 18) {
        // The first three operations are the ones promised to change nothing, so they run whole
        // under Reading; those that log in, write or use keys do not.
        case 0: Reading([this] { GetAttributes(); }); break;
        case 1: Reading([this] { Find(); }); break;
        case 2: Reading([this] { Info(); }); break;
        case 3: {
            Template t = Filled();
            // The template is complete before the handle is read, which fixes the order in which
            // the input is spent.
            f_->C_SetAttributeValue(session_, Handle(), t.data(), t.count());
            break;
        }
        case 4: {
            Template t = Filled();
            CK_OBJECT_HANDLE made = 0;
            f_->C_CreateObject(session_, t.data(), t.count(), &made);
            break;
        }
        case 5: f_->C_DestroyObject(session_, Handle()); break;
        case 6: Crypt(true); break;
        case 7: Crypt(false); break;
        case 8: SignOrVerify(in_.Byte() % 2 == 0); break;
        case 9: {
            if (in_.Byte() % 2 == 0) {
                // A null PIN is how PKCS #11 asks for a login by the token's own means instead of
                // a PIN from the application.
                f_->C_Login(session_, CKU_USER, nullptr, 0);
            } else {
                f_->C_Logout(session_);
            }
            break;
        }
        case 12: InParts(); break;
        case 13: Login(); break;
        case 14: Administration(); break;
        case 15: Plugging(); break;
        case 16: StoreFile(); break;
        case 17: Restart(); break;
        case 10: {
            // A session of another kind; the old one stays open until the end.
            CK_SESSION_HANDLE other = CK_INVALID_HANDLE;
            const CK_FLAGS flags = CKF_SERIAL_SESSION | (in_.Byte() % 2 == 0 ? CKF_RW_SESSION : 0);
            // Only a successful open replaces the handle, so a refusal leaves the current session
            // in use.
            if (f_->C_OpenSession(0, flags, nullptr, nullptr, &other) == CKR_OK) session_ = other;
            break;
        }
        default: {
            CK_BYTE random[64];
            // 0 to 63 bytes, always less than the array holds.
            f_->C_GenerateRandom(session_, random, in_.Byte() % sizeof random);
            break;
        }
        }
    }

    vorn::fuzz::FuzzInput& in_;
    CK_FUNCTION_LIST* f_;
    vorn::testing::SimPlatform& platform_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    // Starts true because Run is reached only after a session has opened on a dongle that is
    // present; from then on Plugging alone changes it.
    bool plugged_ = true;
};

// Each call must be matched by a C_Finalize before the next, since a second C_Initialize is an
// error and would end the target. The simulated platform has to be in place first, so that the
// module starts on it.
CK_FUNCTION_LIST* Module() {
    CK_FUNCTION_LIST* f = nullptr;
    if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) Fail("the module does not start");
    return f;
}

// A dongle whose key pair 1 holds a key, made once through the module (key
// generation is too slow for every input); each input starts on a copy.
struct Seed {
    // The directory also takes the working copy of each input; state is the file those copies are
    // made from and is not written again once the seed exists.
    std::string directory;
    std::string state;
};

const Seed& TheSeed() {
    // A local static, so the key is generated on the first input only and later ones pay just for
    // a file copy.
    static const Seed seed = [] {
        const std::string& directory = vorn::fuzz::FuzzTempDir();
        Seed made{directory, directory + "/seed.state"};
        vorn::testing::SimPlatform platform;
        vorn::sim::SimConfig config;
        config.stateFile = made.state;
        platform.AddDongle(config);
        CK_FUNCTION_LIST* f = Module();
        CK_SLOT_ID slot = 0;
        // Room for one slot, which is all the single simulated dongle should need; a longer list
        // would fail the call and stop the target.
        CK_ULONG count = 1;
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        CK_ULONG bits = 1024;
        CK_BYTE id = 1;
        CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_ID, &id, 1}};
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE a = 0, b = 0;
        if (f->C_GetSlotList(CK_TRUE, &slot, &count) != CKR_OK || count != 1 ||
            f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK ||
            f->C_GenerateKeyPair(session, &mechanism, pub, 2, nullptr, 0, &a, &b) != CKR_OK) {
            Fail("no key pair for the seed dongle");
        }
        // Done while the platform of this function still exists, and needed before the target can
        // call Module() for its first input.
        f->C_Finalize(nullptr);
        return made;
    }();
    return seed;
}

} // namespace

// The module's store of labels, IDs and certificates: the target's own,
// empty at the start of every input.
const std::string& StoreHome() {
    static const std::string home = [] {
        const std::string made = vorn::fuzz::FuzzTempDir() + "/data";
        // Set on the first call, which the target makes before it starts the module, so the module
        // does not get to see the user's real data directory.
        if (setenv("XDG_DATA_HOME", made.c_str(), 1) != 0) Fail("no store directory");
        return made;
    }();
    return home;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::FuzzInput in(data, size);
    std::error_code ignored;
    std::filesystem::remove_all(StoreHome(), ignored);
    const Seed& seed = TheSeed();
    const std::string state = seed.directory + "/run.state";
    // Overwrites what the previous input left on its dongle, so a finding depends on its own input
    // and can be repeated.
    vorn::fuzz::FuzzCopyFile(seed.state, state);
    // Declared before the module starts and destroyed after C_Finalize, so the module has a
    // platform beneath it for its whole run.
    vorn::testing::SimPlatform platform;
    vorn::sim::SimConfig config;
    config.stateFile = state;
    platform.AddDongle(config);
    CK_FUNCTION_LIST* f = Module();
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // If no session opens the input makes no calls, but the module is still shut down below.
    if (f->C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count >= 1 &&
        f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) == CKR_OK) {
        Calls(in, f, platform).Run(session);
    }
    // Must succeed whatever the input did, be it closing every session, unplugging the dongle or
    // restarting the module; otherwise the next input could not start it.
    if (f->C_Finalize(nullptr) != CKR_OK) Fail("the module does not finish");
    return 0;
}

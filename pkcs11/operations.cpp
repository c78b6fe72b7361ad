/*
 * Carries a crypto operation of a session from its start to its result, with the state in the
 * session's ops array, one entry per kind. BeginOperation checks mechanism, key and parameter and
 * fills the entry, AddInput gathers input there, and DeliverResult sends it to the dongle once and
 * keeps the result until the caller's buffer takes it. SinglePart chains the last two;
 * VerifyResult runs the HMAC itself and compares. Bad input and dongle errors after the start wipe
 * the entry through EndWith, so the caller has to begin again.
 */
#include "operations.h"

#include <cstring>

#include "mechanisms.h"
#include "objects.h"
#include "templates.h"

namespace vorn::p11 {
namespace {

constexpr std::size_t kRsaMaxMessage = kRsaBytes - 11;  // PKCS #1 v1.5 padding takes 11 bytes
constexpr std::size_t kTdesBlock = 8;
// The longest ciphertext whose request fits: whole blocks within 235 bytes.
constexpr std::size_t kTdesMaxCiphertext = kMaxRequestData / kTdesBlock * kTdesBlock;

// kCount gives 0, which matches no mechanism flag, so BeginOperation answers
// CKR_MECHANISM_INVALID.
CK_FLAGS FlagOf(OpKind kind) {
    switch (kind) {
    case OpKind::kEncrypt: return CKF_ENCRYPT;
    case OpKind::kDecrypt: return CKF_DECRYPT;
    case OpKind::kSign: return CKF_SIGN;
    case OpKind::kVerify: return CKF_VERIFY;
    case OpKind::kCount: break;
    }
    return 0;
}

// Which key object a mechanism takes for an operation.
CK_RV CheckKey(CK_MECHANISM_TYPE mechanism, OpKind kind, ObjectKind key) {
    const bool rsaKey = key == ObjectKind::kPublicKey || key == ObjectKind::kPrivateKey;
    switch (mechanism) {
    case CKM_RSA_PKCS:
        if (!rsaKey) return CKR_KEY_TYPE_INCONSISTENT;
        // Encryption needs the public key, the other kinds the private one: signing with a public
        // key compares false with true and is refused.
        if ((kind == OpKind::kEncrypt) != (key == ObjectKind::kPublicKey)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        return CKR_OK;
    case CKM_SHA_1_HMAC: return key == ObjectKind::kHmacKey ? CKR_OK : CKR_KEY_TYPE_INCONSISTENT;
    case CKM_DES3_CBC_PAD: return key == ObjectKind::kTdesKey ? CKR_OK : CKR_KEY_TYPE_INCONSISTENT;
    default: return CKR_MECHANISM_INVALID;
    }
}

// The most input an operation may collect, and the code for more.
std::size_t InputLimit(const Operation& op, OpKind kind, CK_RV* tooLong) {
    const bool decrypt = kind == OpKind::kDecrypt;
    *tooLong = decrypt ? CKR_ENCRYPTED_DATA_LEN_RANGE : CKR_DATA_LEN_RANGE;
    switch (op.mechanism) {
    case CKM_RSA_PKCS: return decrypt ? kRsaBytes : kRsaMaxMessage;
    // Encryption may fill the request, as the padding is not part of it; decryption stops at 235 /
    // 8 * 8 = 232 bytes.
    case CKM_DES3_CBC_PAD: return decrypt ? kTdesMaxCiphertext : kMaxRequestData;
    default: return kMaxRequestData;
    }
}

CK_RV OperationOf(TokenCall& call, OpKind kind, Operation** op) {
    *op = &call.session->ops[static_cast<int>(kind)];
    return (*op)->active ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

CK_RV RsaDecrypt(Device& device, Operation& op) {
    // AddInput checks only the upper bound, so a short ciphertext is caught here.
    if (op.inputLength != kRsaBytes) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    return Device_RsaDecrypt(device, op.keyPair, op.input, op.output, &op.outputLength);
}

CK_RV Tdes(Device& device, Operation& op, bool encrypt) {
    // Empty input is refused only for decryption: encrypting nothing still yields one block of
    // padding.
    if (!encrypt && (op.inputLength == 0 || op.inputLength % kTdesBlock != 0)) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    static_assert(sizeof(Operation::output) >= kMaxRequestData + 8, "the dongle's TDES output must fit");
    std::size_t length = 0;
    const CK_RV rv = Device_Tdes(device, encrypt, op.iv, op.input, op.inputLength, op.output, &length,
                                 encrypt ? CKR_DEVICE_ERROR : CKR_ENCRYPTED_DATA_INVALID);
    if (rv != CKR_OK) return rv;
    // The padding adds 1 to 8 bytes; decryption removes as many.
    const std::size_t padded = (op.inputLength / kTdesBlock + 1) * kTdesBlock;
    // Encrypting 13 bytes must give 16, and 16 must give 24; decrypting 24 must give 16 to 23. Any
    // other length is taken as a device fault before it reaches outputLength.
    const bool fits = encrypt ? length == padded : length < op.inputLength && length + kTdesBlock >= op.inputLength;
    if (!fits) return CKR_DEVICE_ERROR;
    op.outputLength = length;
    return CKR_OK;
}

// Some branches set outputLength before rv is known; that does no harm, since DeliverResult wipes
// the operation on failure.
CK_RV Compute(Device& device, Operation& op, OpKind kind) {
    CK_RV rv = CKR_MECHANISM_INVALID;
    switch (op.mechanism) {
    case CKM_RSA_PKCS:
        if (kind == OpKind::kEncrypt) {
            rv = Device_RsaEncrypt(device, op.keyPair, op.input, op.inputLength, op.output);
            op.outputLength = kRsaBytes;
        } else {
            rv = RsaDecrypt(device, op);
        }
        break;
    case CKM_SHA_1_HMAC:
        rv = Device_Hmac(device, op.input, op.inputLength, op.output);
        op.outputLength = kHmacDigestBytes;
        break;
    case CKM_DES3_CBC_PAD: rv = Tdes(device, op, kind == OpKind::kEncrypt); break;
    default: break;
    }
    // From here on AddInput refuses more data and DeliverResult skips the dongle.
    if (rv == CKR_OK) op.computed = true;
    return rv;
}

CK_RV EndWith(Operation& op, CK_RV rv) {
    EndOperation(op);
    return rv;
}

} // namespace

// The new state is built in a local and copied into the session last, so a failed start leaves the
// entry inactive and another attempt possible.
CK_RV BeginOperation(TokenCall& call, OpKind kind, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    Operation& op = call.session->ops[static_cast<int>(kind)];
    if (op.active) return CKR_OPERATION_ACTIVE;
    const MechanismEntry* entry = FindMechanism(mechanism->mechanism);
    if (entry == nullptr || (entry->info.flags & FlagOf(kind)) == 0) return CKR_MECHANISM_INVALID;
    ObjectRef ref;
    if (!RefOfHandle(call.token->slot, key, &ref)) return CKR_KEY_HANDLE_INVALID;
    CK_RV rv = CheckKey(mechanism->mechanism, kind, ref.kind);
    if (rv != CKR_OK) return rv;
    TokenView tv(*call.token);
    // Asked before LoadObject, which reports a private object before login as an invalid handle
    // and would hide the real reason.
    if (IsPrivateKind(ref.kind) && !tv.privateVisible) return CKR_USER_NOT_LOGGED_IN;
    ObjectView view;
    rv = LoadObject(tv, ref, &view);
    if (rv == CKR_OBJECT_HANDLE_INVALID) return CKR_KEY_HANDLE_INVALID;
    if (rv != CKR_OK) return rv;
    Operation started;
    if (mechanism->mechanism == CKM_DES3_CBC_PAD) {
        if (mechanism->pParameter == nullptr || mechanism->ulParameterLen != kTdesIvBytes) {
            return CKR_MECHANISM_PARAM_INVALID;
        }
        // Copied because the operation runs in later calls, when the caller's mechanism may be
        // gone.
        std::memcpy(started.iv, mechanism->pParameter, kTdesIvBytes);
    } else if (mechanism->ulParameterLen != 0) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    started.active = true;
    started.mechanism = mechanism->mechanism;
    started.key = key;
    // Only the RSA calls in Compute use this number; the HMAC and TDES calls take none.
    started.keyPair = ref.index;
    op = started;
    return CKR_OK;
}

CK_RV AddInput(TokenCall& call, OpKind kind, const CK_BYTE* data, CK_ULONG length) {
    Operation* op = nullptr;
    const CK_RV rv = OperationOf(call, kind, &op);
    if (rv != CKR_OK) return rv;
    if (data == nullptr && length != 0) return EndWith(*op, CKR_ARGUMENTS_BAD);
    if (op->computed) return CKR_OPERATION_ACTIVE;  // the result waits to be taken
    // Every limit of the dongle is checked here, before anything is sent.
    CK_RV tooLong = CKR_OK;
    const std::size_t limit = InputLimit(*op, kind, &tooLong);
    // inputLength never exceeds limit, so the subtraction cannot wrap, while adding a huge length
    // to inputLength could. With 200 of 235 bytes collected, 35 more fit and 36 end the operation.
    if (length > limit - op->inputLength) return EndWith(*op, tooLong);
    // The length test also keeps a null data pointer, allowed with length 0, out of memcpy.
    if (length != 0) std::memcpy(op->input + op->inputLength, data, length);
    op->inputLength += length;
    return CKR_OK;
}

CK_RV DeliverResult(TokenCall& call, OpKind kind, CK_BYTE_PTR output, CK_ULONG_PTR outputLength) {
    Operation* op = nullptr;
    CK_RV rv = OperationOf(call, kind, &op);
    if (rv != CKR_OK) return rv;
    if (outputLength == nullptr) return EndWith(*op, CKR_ARGUMENTS_BAD);
    if (!op->computed) {
        // Even a length query runs the dongle, since the length of a decrypted text is known only
        // afterwards.
        rv = Compute(*call.token->device, *op, kind);
        if (rv != CKR_OK) return EndWith(*op, rv);
    }
    rv = CopyResult(op->output, op->outputLength, output, outputLength);
    // A length query also returns CKR_OK, so output is tested too; the result must survive until
    // it is really copied.
    if (rv == CKR_OK && output != nullptr) EndOperation(*op);
    return rv;
}

CK_RV SinglePart(TokenCall& call, OpKind kind, const CK_BYTE* data, CK_ULONG length, CK_BYTE_PTR output,
                 CK_ULONG_PTR outputLength) {
    Operation* op = nullptr;
    const CK_RV rv = OperationOf(call, kind, &op);
    if (rv != CKR_OK) return rv;
    // After a length query the result is ready and the same input comes again.
    if (!op->computed) {
        const CK_RV added = AddInput(call, kind, data, length);
        // AddInput has already ended the operation where its error calls for it.
        if (added != CKR_OK) return added;
    }
    return DeliverResult(call, kind, output, outputLength);
}

CK_RV VerifyResult(TokenCall& call, const CK_BYTE* signature, CK_ULONG length) {
    Operation* op = nullptr;
    CK_RV rv = OperationOf(call, OpKind::kVerify, &op);
    if (rv != CKR_OK) return rv;
    if (signature == nullptr) return EndWith(*op, CKR_ARGUMENTS_BAD);
    // Checked first, so a signature of the wrong size costs no dongle call and the loop below
    // stays within it.
    if (length != kHmacDigestBytes) return EndWith(*op, CKR_SIGNATURE_LEN_RANGE);
    uint8_t digest[kHmacDigestBytes];
    rv = Device_Hmac(*call.token->device, op->input, op->inputLength, digest);
    if (rv != CKR_OK) return EndWith(*op, rv);
    uint8_t difference = 0;  // compared in full, whatever differs first
    // Each differing bit stays set in difference: 0x5A against 0x5B leaves 1, and no later byte
    // can clear it.
    for (std::size_t i = 0; i < kHmacDigestBytes; ++i) difference |= digest[i] ^ signature[i];
    return EndWith(*op, difference == 0 ? CKR_OK : CKR_SIGNATURE_INVALID);
}

} // namespace vorn::p11

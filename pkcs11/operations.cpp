#include "operations.h"

#include <cstring>

#include "mechanisms.h"
#include "objects.h"
#include "templates.h"

namespace vorn::p11 {
namespace {

constexpr std::size_t kRsaMaxMessage = VORN_RSA_BYTES - 11;  // PKCS #1 v1.5 padding takes 11 bytes
constexpr std::size_t kTdesBlock = 8;
// The longest ciphertext whose request fits: whole blocks within 235 bytes.
constexpr std::size_t kTdesMaxCiphertext = VORN_MAX_REQUEST_DATA / kTdesBlock * kTdesBlock;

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
    case CKM_RSA_PKCS: return decrypt ? VORN_RSA_BYTES : kRsaMaxMessage;
    case CKM_DES3_CBC_PAD: return decrypt ? kTdesMaxCiphertext : VORN_MAX_REQUEST_DATA;
    default: return VORN_MAX_REQUEST_DATA;
    }
}

CK_RV OperationOf(CK_SESSION_HANDLE hSession, OpKind kind, Operation** op, Token** token) {
    Session* session = nullptr;
    const CK_RV rv = SessionOf(hSession, &session, token);
    if (rv != CKR_OK) return rv;
    *op = &session->ops[static_cast<int>(kind)];
    return (*op)->active ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

CK_RV RsaEncrypt(Token& token, Operation& op) {
    int32_t length = 0;
    if (vorn_rsa_encrypt(token.dongle, op.keyPair, op.input, static_cast<int16_t>(op.inputLength), op.output,
                         &length) != 1) {
        return DongleFailure(token);
    }
    if (length != VORN_RSA_BYTES) return CKR_DEVICE_ERROR;
    op.outputLength = VORN_RSA_BYTES;
    return CKR_OK;
}

CK_RV RsaDecrypt(Token& token, Operation& op) {
    if (op.inputLength != VORN_RSA_BYTES) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    int16_t length = static_cast<int16_t>(sizeof op.output - 1);  // room for the zero byte after it
    if (vorn_rsa_decrypt(token.dongle, op.keyPair, op.input, VORN_RSA_BYTES, op.output, &length) != 1) {
        return DongleFailure(token, CKR_ENCRYPTED_DATA_INVALID);
    }
    if (length < 0 || static_cast<std::size_t>(length) > kRsaMaxMessage) return CKR_DEVICE_ERROR;
    op.outputLength = static_cast<std::size_t>(length);
    return CKR_OK;
}

CK_RV Hmac(Token& token, Operation& op, uint8_t* digest) {
    int16_t length = VORN_HMAC_DIGEST_BYTES;
    uint8_t output[VORN_HMAC_DIGEST_BYTES + 1];  // the library stores a zero byte after the digest
    if (vorn_hmac_sha1(token.dongle, op.input, static_cast<int16_t>(op.inputLength), output, &length) != 1) {
        return DongleFailure(token);
    }
    if (length != VORN_HMAC_DIGEST_BYTES) return CKR_DEVICE_ERROR;
    std::memcpy(digest, output, VORN_HMAC_DIGEST_BYTES);
    return CKR_OK;
}

CK_RV Tdes(Token& token, Operation& op, bool encrypt) {
    if (!encrypt && (op.inputLength == 0 || op.inputLength % kTdesBlock != 0)) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    static_assert(sizeof(Operation::output) >= VORN_MAX_RESPONSE_DATA, "the dongle's TDES output must fit");
    int16_t length = 0;
    if (vorn_tdes(token.dongle, encrypt ? VORN_TDES_ENCRYPT : VORN_TDES_DECRYPT, op.iv, op.input,
                  static_cast<int16_t>(op.inputLength), op.output, &length) != 1) {
        return DongleFailure(token, encrypt ? CKR_DEVICE_ERROR : CKR_ENCRYPTED_DATA_INVALID);
    }
    // The padding adds 1 to 8 bytes; decryption removes as many.
    const std::size_t padded = (op.inputLength / kTdesBlock + 1) * kTdesBlock;
    const bool fits = encrypt ? length >= 0 && static_cast<std::size_t>(length) == padded
                              : length >= 0 && static_cast<std::size_t>(length) < op.inputLength &&
                                    static_cast<std::size_t>(length) + kTdesBlock >= op.inputLength;
    if (!fits) return CKR_DEVICE_ERROR;
    op.outputLength = static_cast<std::size_t>(length);
    return CKR_OK;
}

CK_RV Compute(Token& token, Operation& op, OpKind kind) {
    CK_RV rv = CKR_MECHANISM_INVALID;
    switch (op.mechanism) {
    case CKM_RSA_PKCS: rv = kind == OpKind::kEncrypt ? RsaEncrypt(token, op) : RsaDecrypt(token, op); break;
    case CKM_SHA_1_HMAC:
        rv = Hmac(token, op, op.output);
        op.outputLength = VORN_HMAC_DIGEST_BYTES;
        break;
    case CKM_DES3_CBC_PAD: rv = Tdes(token, op, kind == OpKind::kEncrypt); break;
    default: break;
    }
    if (rv == CKR_OK) op.computed = true;
    return rv;
}

CK_RV EndWith(Operation& op, CK_RV rv) {
    EndOperation(op);
    return rv;
}

} // namespace

CK_RV BeginOperation(CK_SESSION_HANDLE hSession, OpKind kind, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    Session* session = nullptr;
    Token* token = nullptr;
    CK_RV rv = SessionOf(hSession, &session, &token);
    if (rv != CKR_OK) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    Operation& op = session->ops[static_cast<int>(kind)];
    if (op.active) return CKR_OPERATION_ACTIVE;
    const MechanismEntry* entry = FindMechanism(mechanism->mechanism);
    if (entry == nullptr || (entry->info.flags & FlagOf(kind)) == 0) return CKR_MECHANISM_INVALID;
    ObjectRef ref;
    if (!RefOfHandle(session->slot, key, &ref)) return CKR_KEY_HANDLE_INVALID;
    rv = CheckKey(mechanism->mechanism, kind, ref.kind);
    if (rv != CKR_OK) return rv;
    ObjectView view;
    rv = LoadObject(*token, ref, &view);
    if (rv == CKR_OBJECT_HANDLE_INVALID) return CKR_KEY_HANDLE_INVALID;
    if (rv != CKR_OK) return rv;
    Operation started;
    if (mechanism->mechanism == CKM_DES3_CBC_PAD) {
        if (mechanism->pParameter == nullptr || mechanism->ulParameterLen != VORN_TDES_IV_BYTES) {
            return CKR_MECHANISM_PARAM_INVALID;
        }
        std::memcpy(started.iv, mechanism->pParameter, VORN_TDES_IV_BYTES);
    } else if (mechanism->ulParameterLen != 0) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    started.active = true;
    started.mechanism = mechanism->mechanism;
    started.key = key;
    started.keyPair = ref.index;
    op = started;
    return CKR_OK;
}

CK_RV AddInput(CK_SESSION_HANDLE hSession, OpKind kind, const CK_BYTE* data, CK_ULONG length) {
    Operation* op = nullptr;
    Token* token = nullptr;
    const CK_RV rv = OperationOf(hSession, kind, &op, &token);
    if (rv != CKR_OK) return rv;
    if (data == nullptr && length != 0) return EndWith(*op, CKR_ARGUMENTS_BAD);
    if (op->computed) return CKR_OPERATION_ACTIVE;  // the result waits to be taken
    // Every limit of the dongle is checked here, before anything is sent.
    CK_RV tooLong = CKR_OK;
    const std::size_t limit = InputLimit(*op, kind, &tooLong);
    if (length > limit - op->inputLength) return EndWith(*op, tooLong);
    if (length != 0) std::memcpy(op->input + op->inputLength, data, length);
    op->inputLength += length;
    return CKR_OK;
}

CK_RV DeliverResult(CK_SESSION_HANDLE hSession, OpKind kind, CK_BYTE_PTR output, CK_ULONG_PTR outputLength) {
    Operation* op = nullptr;
    Token* token = nullptr;
    CK_RV rv = OperationOf(hSession, kind, &op, &token);
    if (rv != CKR_OK) return rv;
    if (outputLength == nullptr) return EndWith(*op, CKR_ARGUMENTS_BAD);
    if (!op->computed) {
        rv = Compute(*token, *op, kind);
        if (rv != CKR_OK) return EndWith(*op, rv);
    }
    rv = CopyResult(op->output, op->outputLength, output, outputLength);
    if (rv == CKR_OK && output != nullptr) EndOperation(*op);
    return rv;
}

CK_RV SinglePart(CK_SESSION_HANDLE hSession, OpKind kind, const CK_BYTE* data, CK_ULONG length, CK_BYTE_PTR output,
                 CK_ULONG_PTR outputLength) {
    Operation* op = nullptr;
    Token* token = nullptr;
    const CK_RV rv = OperationOf(hSession, kind, &op, &token);
    if (rv != CKR_OK) return rv;
    // After a length query the result is ready and the same input comes again.
    if (!op->computed) {
        const CK_RV added = AddInput(hSession, kind, data, length);
        if (added != CKR_OK) return added;
    }
    return DeliverResult(hSession, kind, output, outputLength);
}

CK_RV VerifyResult(CK_SESSION_HANDLE hSession, const CK_BYTE* signature, CK_ULONG length) {
    Operation* op = nullptr;
    Token* token = nullptr;
    CK_RV rv = OperationOf(hSession, OpKind::kVerify, &op, &token);
    if (rv != CKR_OK) return rv;
    if (signature == nullptr) return EndWith(*op, CKR_ARGUMENTS_BAD);
    if (length != VORN_HMAC_DIGEST_BYTES) return EndWith(*op, CKR_SIGNATURE_LEN_RANGE);
    uint8_t digest[VORN_HMAC_DIGEST_BYTES];
    rv = Hmac(*token, *op, digest);
    if (rv != CKR_OK) return EndWith(*op, rv);
    uint8_t difference = 0;  // compared in full, whatever differs first
    for (std::size_t i = 0; i < VORN_HMAC_DIGEST_BYTES; ++i) difference |= digest[i] ^ signature[i];
    return EndWith(*op, difference == 0 ? CKR_OK : CKR_SIGNATURE_INVALID);
}

} // namespace vorn::p11

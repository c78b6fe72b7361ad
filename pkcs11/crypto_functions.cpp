// C_Encrypt*, C_Decrypt*, C_Sign*, C_Verify*: entry points over operations.cpp.
#include "operations.h"

using namespace vorn::p11;

// Every entry: the module initialised, then the session's token held.
#define VORN_P11_ENTER()                                    \
    ModuleCall module;                                      \
    if (module.rv != CKR_OK) return module.rv;              \
    TokenCall call;                                         \
    const CK_RV entered = EnterSession(hSession, &call);    \
    if (entered != CKR_OK) return entered

// Gives the PKCS#11 encrypt, decrypt, sign and verify calls one common shape. VORN_P11_ENTER
// returns early on a module or session error and leaves `module` and `call` alive to the end of
// the function, so the work runs while both are held. An Init call names the operation and key
// through BeginOperation; the data then goes through SinglePart at once, or through AddInput part
// by part with DeliverResult or VerifyResult at the end. The OpKind passed on has to match the
// entry point, as it is what tells the four families apart.
extern "C" CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    VORN_P11_ENTER();
    return BeginOperation(call, OpKind::kEncrypt, pMechanism, hKey);
}

extern "C" CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                           CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
    // The macro declares locals and may return, so it stands as a statement of its own at the top
    // of the body.
    VORN_P11_ENTER();
    return SinglePart(call, OpKind::kEncrypt, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
}

// Parts are collected; the dongle takes the whole input in one request at
// the end, so an update delivers no output.
extern "C" CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                 CK_BYTE_PTR, CK_ULONG_PTR pulEncryptedPartLen) {
    VORN_P11_ENTER();
    // Tested before AddInput, so a call without a length pointer adds nothing to the collected
    // input.
    if (pulEncryptedPartLen == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_RV rv = AddInput(call, OpKind::kEncrypt, pPart, ulPartLen);
    // The length is written on success only; after a failure the caller's value is unchanged.
    if (rv == CKR_OK) *pulEncryptedPartLen = 0;
    return rv;
}

extern "C" CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                CK_ULONG_PTR pulLastEncryptedPartLen) {
    VORN_P11_ENTER();
    return DeliverResult(call, OpKind::kEncrypt, pLastEncryptedPart, pulLastEncryptedPartLen);
}

extern "C" CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    VORN_P11_ENTER();
    return BeginOperation(call, OpKind::kDecrypt, pMechanism, hKey);
}

extern "C" CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                           CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    VORN_P11_ENTER();
    return SinglePart(call, OpKind::kDecrypt, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
}

extern "C" CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                 CK_BYTE_PTR, CK_ULONG_PTR pulPartLen) {
    // Decryption collects in the same way: the output buffer is unnamed and ignored, and the
    // plaintext comes from C_DecryptFinal.
    VORN_P11_ENTER();
    if (pulPartLen == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_RV rv = AddInput(call, OpKind::kDecrypt, pEncryptedPart, ulEncryptedPartLen);
    if (rv == CKR_OK) *pulPartLen = 0;
    return rv;
}

extern "C" CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
    VORN_P11_ENTER();
    return DeliverResult(call, OpKind::kDecrypt, pLastPart, pulLastPartLen);
}

extern "C" CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    VORN_P11_ENTER();
    return BeginOperation(call, OpKind::kSign, pMechanism, hKey);
}

extern "C" CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG_PTR pulSignatureLen) {
    VORN_P11_ENTER();
    return SinglePart(call, OpKind::kSign, pData, ulDataLen, pSignature, pulSignatureLen);
}

// Has no length to report back, so the result of AddInput is the whole answer.
extern "C" CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    VORN_P11_ENTER();
    return AddInput(call, OpKind::kSign, pPart, ulPartLen);
}

extern "C" CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    VORN_P11_ENTER();
    return DeliverResult(call, OpKind::kSign, pSignature, pulSignatureLen);
}

extern "C" CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    VORN_P11_ENTER();
    return BeginOperation(call, OpKind::kVerify, pMechanism, hKey);
}

// Verification hands no bytes back, so this does not use SinglePart: it adds the data as one part
// and then compares, the same path as one C_VerifyUpdate followed by C_VerifyFinal.
extern "C" CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                          CK_ULONG ulSignatureLen) {
    VORN_P11_ENTER();
    const CK_RV rv = AddInput(call, OpKind::kVerify, pData, ulDataLen);
    // When the data is not accepted, its error is returned and the signature is not looked at.
    if (rv != CKR_OK) return rv;
    return VerifyResult(call, pSignature, ulSignatureLen);
}

extern "C" CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    VORN_P11_ENTER();
    return AddInput(call, OpKind::kVerify, pPart, ulPartLen);
}

// The signature comes in as input here, so its length is passed by value, unlike in C_SignFinal.
extern "C" CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    VORN_P11_ENTER();
    return VerifyResult(call, pSignature, ulSignatureLen);
}

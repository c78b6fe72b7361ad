// The function list, and the functions of the standard this token does not
// offer: no digests on the dongle, no random generator reachable through the
// library, no key wrapping or derivation, no recovery signatures.
#include "module.h"

using namespace vorn::p11;

namespace {

// Publishes the module's entry points as one table and answers the calls the token does not offer.
// Those stubs all go through Unsupported, which takes a ModuleCall first and returns its error if
// there is one, otherwise the code the stub chose. C_GetFunctionList hands out the address of the
// table, and a program then reaches both the working functions and the stubs through it.
CK_RV Unsupported(CK_RV when) {
    ModuleCall call;
    // The module's own error wins, so a caller that has not initialised it hears about that rather
    // than about a missing function.
    return call.rv != CKR_OK ? call.rv : when;
}

} // namespace

extern "C" {

// The session handle is not looked at in this or the other stubs, so a wrong handle gets the same
// answer as a valid one.
CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return Unsupported(CKR_FUNCTION_NOT_SUPPORTED); }
CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
// The five digest calls are refused as a set, so a program learns it at Init and has no digest to
// feed or finish.
CK_RV C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return Unsupported(CKR_FUNCTION_NOT_SUPPORTED); }
CK_RV C_Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return Unsupported(CKR_FUNCTION_NOT_SUPPORTED); }
CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return Unsupported(CKR_FUNCTION_NOT_SUPPORTED); }
CK_RV C_DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return Unsupported(CKR_FUNCTION_NOT_SUPPORTED); }
CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
// The four combined updates are refused even where one half, such as C_EncryptUpdate, works by
// itself.
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
// Concerns secret keys only; key pairs have their own entry, C_GenerateKeyPair, in the table
// below.
CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                  CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                  CK_OBJECT_HANDLE_PTR) {
    return Unsupported(CKR_FUNCTION_NOT_SUPPORTED);
}
// The two random calls use the standard's specific code for a token without a generator, which
// tells a program to take its random bytes from elsewhere.
CK_RV C_SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return Unsupported(CKR_RANDOM_NO_RNG); }
CK_RV C_GenerateRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return Unsupported(CKR_RANDOM_NO_RNG); }
// These two are leftovers of parallel sessions in the standard, which fixes
// CKR_FUNCTION_NOT_PARALLEL as their answer.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return Unsupported(CKR_FUNCTION_NOT_PARALLEL); }
CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return Unsupported(CKR_FUNCTION_NOT_PARALLEL); }

} // extern "C"

namespace {

// Programs call through these pointers by position, so the order is that of CK_FUNCTION_LIST,
// which C++ also demands of named initialisers. An entry left out would become a null pointer
// without an error, and a program calling it would crash; that is why unsupported functions get a
// stub instead. The table is not const because the standard's out parameter points to a non-const
// list.
CK_FUNCTION_LIST g_functions = {
    .version = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR},
    .C_Initialize = C_Initialize,
    .C_Finalize = C_Finalize,
    .C_GetInfo = C_GetInfo,
    .C_GetFunctionList = C_GetFunctionList,
    .C_GetSlotList = C_GetSlotList,
    .C_GetSlotInfo = C_GetSlotInfo,
    .C_GetTokenInfo = C_GetTokenInfo,
    .C_GetMechanismList = C_GetMechanismList,
    .C_GetMechanismInfo = C_GetMechanismInfo,
    .C_InitToken = C_InitToken,
    .C_InitPIN = C_InitPIN,
    .C_SetPIN = C_SetPIN,
    .C_OpenSession = C_OpenSession,
    .C_CloseSession = C_CloseSession,
    .C_CloseAllSessions = C_CloseAllSessions,
    .C_GetSessionInfo = C_GetSessionInfo,
    .C_GetOperationState = C_GetOperationState,
    .C_SetOperationState = C_SetOperationState,
    .C_Login = C_Login,
    .C_Logout = C_Logout,
    .C_CreateObject = C_CreateObject,
    .C_CopyObject = C_CopyObject,
    .C_DestroyObject = C_DestroyObject,
    .C_GetObjectSize = C_GetObjectSize,
    .C_GetAttributeValue = C_GetAttributeValue,
    .C_SetAttributeValue = C_SetAttributeValue,
    .C_FindObjectsInit = C_FindObjectsInit,
    .C_FindObjects = C_FindObjects,
    .C_FindObjectsFinal = C_FindObjectsFinal,
    .C_EncryptInit = C_EncryptInit,
    .C_Encrypt = C_Encrypt,
    .C_EncryptUpdate = C_EncryptUpdate,
    .C_EncryptFinal = C_EncryptFinal,
    .C_DecryptInit = C_DecryptInit,
    .C_Decrypt = C_Decrypt,
    .C_DecryptUpdate = C_DecryptUpdate,
    .C_DecryptFinal = C_DecryptFinal,
    .C_DigestInit = C_DigestInit,
    .C_Digest = C_Digest,
    .C_DigestUpdate = C_DigestUpdate,
    .C_DigestKey = C_DigestKey,
    .C_DigestFinal = C_DigestFinal,
    .C_SignInit = C_SignInit,
    .C_Sign = C_Sign,
    .C_SignUpdate = C_SignUpdate,
    .C_SignFinal = C_SignFinal,
    .C_SignRecoverInit = C_SignRecoverInit,
    .C_SignRecover = C_SignRecover,
    .C_VerifyInit = C_VerifyInit,
    .C_Verify = C_Verify,
    .C_VerifyUpdate = C_VerifyUpdate,
    .C_VerifyFinal = C_VerifyFinal,
    .C_VerifyRecoverInit = C_VerifyRecoverInit,
    .C_VerifyRecover = C_VerifyRecover,
    .C_DigestEncryptUpdate = C_DigestEncryptUpdate,
    .C_DecryptDigestUpdate = C_DecryptDigestUpdate,
    .C_SignEncryptUpdate = C_SignEncryptUpdate,
    .C_DecryptVerifyUpdate = C_DecryptVerifyUpdate,
    .C_GenerateKey = C_GenerateKey,
    .C_GenerateKeyPair = C_GenerateKeyPair,
    .C_WrapKey = C_WrapKey,
    .C_UnwrapKey = C_UnwrapKey,
    .C_DeriveKey = C_DeriveKey,
    .C_SeedRandom = C_SeedRandom,
    .C_GenerateRandom = C_GenerateRandom,
    .C_GetFunctionStatus = C_GetFunctionStatus,
    .C_CancelFunction = C_CancelFunction,
    .C_WaitForSlotEvent = C_WaitForSlotEvent,
};

} // namespace

// Callable before C_Initialize, as the standard requires.
extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    // No ModuleCall here, unlike in the stubs: a program needs this table to find C_Initialize in
    // the first place.
    if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
    *ppFunctionList = &g_functions;
    // The table is static, so the pointer stays good while the module is loaded, and the caller
    // does not free it.
    return CKR_OK;
}

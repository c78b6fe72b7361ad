// Sessions and login. A session lives in its token, bound to the dongle's
// appearance it was opened on. The user PIN is the dongle's access code:
// C_Login has the card check it.
#include "module.h"
#include "wipe.h"

namespace vorn::p11 {
namespace {

// Ends the user state of a token. Without the access code in the profile the
// card session was verified by the login: it is closed, so the next call
// opens a new, unverified one.
void LogOut(Token& token) {
    token.loggedIn = false;
    if (!Device_ProfileHasAccessCode()) token.device.reset();
}

void CloseSession(Token& token, CK_SESSION_HANDLE handle) {
    const auto found = token.sessions.find(handle);
    if (found == token.sessions.end()) return;
    for (Operation& op : found->second.ops) EndOperation(op);
    token.sessions.erase(found);
    ForgetSessionHandle(handle);
    if (token.sessions.empty() && token.loggedIn) LogOut(token);
}

// A card that wanted the access code before showing its serial number
// shows it now; the store of labels and certificates needs it.
void LearnSerial(Token& token) {
    if (token.serialKnown) return;
    uint32_t serial = 0;
    if (Device_Serial(*token.device, &serial) != CKR_OK) return;
    std::lock_guard<std::mutex> guard(TableLock());
    token.serial = serial;
    token.serialKnown = true;
}

bool IsDigits(const CK_UTF8CHAR* pin, CK_ULONG length) {
    for (CK_ULONG i = 0; i < length; ++i) {
        if (pin[i] < '0' || pin[i] > '9') return false;
    }
    return true;
}

} // namespace

void EndOperation(Operation& op) {
    SecureWipe(&op, sizeof op);  // input and output may be plaintext or key-derived
    op = Operation{};
}

void CloseAllSessions(Token& token) {
    std::vector<CK_SESSION_HANDLE> handles;
    for (const auto& entry : token.sessions) handles.push_back(entry.first);
    for (CK_SESSION_HANDLE handle : handles) CloseSession(token, handle);
    token.loggedIn = false;
}

} // namespace vorn::p11

using namespace vorn::p11;

extern "C" CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                               CK_SESSION_HANDLE_PTR phSession) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    TokenCall call;
    const CK_RV rv = EnterSlot(slotID, true, &call);
    if (rv != CKR_OK) return rv;
    Token& token = *call.token;
    if (token.sessions.size() >= kMaxSessionsPerToken) return CKR_SESSION_COUNT;
    Session session;
    session.handle = NewSessionHandle(slotID);
    session.generation = token.deviceGeneration;
    session.flags = flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION);
    token.sessions[session.handle] = session;
    *phSession = session.handle;
    return CKR_OK;
}

extern "C" CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    TokenCall call;
    const CK_RV rv = EnterSession(hSession, &call, false);
    // A session on a removed dongle can still be closed.
    if (rv != CKR_OK && rv != CKR_DEVICE_REMOVED) return rv;
    CloseSession(*call.token, hSession);
    return CKR_OK;
}

extern "C" CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    TokenCall call;
    const CK_RV rv = EnterSlot(slotID, false, &call);
    if (rv != CKR_OK) return rv;
    CloseAllSessions(*call.token);
    return CKR_OK;
}

extern "C" CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    TokenCall call;
    const CK_RV rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    const bool rw = (call.session->flags & CKF_RW_SESSION) != 0;
    *pInfo = CK_SESSION_INFO{};
    pInfo->slotID = call.token->slot;
    if (call.token->loggedIn) {
        pInfo->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    } else {
        pInfo->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    }
    pInfo->flags = call.session->flags;
    pInfo->ulDeviceError = 0;
    return CKR_OK;
}

// The PIN is checked by the card as the dongle's access code (8 digits). A
// token whose profile carries the access code takes a login without a PIN,
// for applications that log in by habit.
extern "C" CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    TokenCall call;
    CK_RV rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    Token& token = *call.token;
    if (pPin == nullptr && ulPinLen != 0) return CKR_ARGUMENTS_BAD;
    if (userType == CKU_CONTEXT_SPECIFIC) return CKR_OPERATION_NOT_INITIALIZED;
    if (userType != CKU_USER) return CKR_USER_TYPE_INVALID;
    if (token.loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
    if (ulPinLen == 0 && Device_ProfileHasAccessCode()) {
        token.loggedIn = true;
        return CKR_OK;
    }
    if (ulPinLen != kAccessCodeBytes) return CKR_PIN_LEN_RANGE;
    if (!IsDigits(pPin, ulPinLen)) return CKR_PIN_INCORRECT;  // no access code has other characters
    rv = Device_Login(*token.device, pPin);
    if (rv == CKR_OK) {
        token.loggedIn = true;
        LearnSerial(token);
        return CKR_OK;
    }
    // A refused code may leave the card session unverified: the next call
    // opens a new one (verified again with the profile's code, if it has one).
    token.device.reset();
    return rv;
}

extern "C" CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    TokenCall call;
    const CK_RV rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    if (!call.token->loggedIn) return CKR_USER_NOT_LOGGED_IN;
    LogOut(*call.token);
    return CKR_OK;
}

extern "C" CK_RV C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) {
    ModuleCall module;
    return module.rv != CKR_OK ? module.rv : CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV C_SetPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
    ModuleCall module;
    return module.rv != CKR_OK ? module.rv : CKR_FUNCTION_NOT_SUPPORTED;
}

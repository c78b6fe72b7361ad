// Sessions: kMaxSessions places; a handle names its place and, through a
// count of the sessions opened, that one session. Each session is bound to
// its token's generation.
// There is no PIN: C_Login only records the user state for the token.
#include "crypto/secure_wipe.h"
#include "module.h"

namespace vorn::p11 {

void EndOperation(Operation& op) {
    SecureWipe(&op, sizeof op);  // input and output may be plaintext or key-derived
    op = Operation{};
}

void CloseSession(Session& session) {
    for (Operation& op : session.ops) EndOperation(op);
    session = Session{};
}

CK_ULONG SessionCount(CK_SLOT_ID slot, bool readWriteOnly) {
    CK_ULONG count = 0;
    for (const Session& session : State().sessions) {
        if (!session.open || session.slot != slot) continue;
        if (readWriteOnly && (session.flags & CKF_RW_SESSION) == 0) continue;
        ++count;
    }
    return count;
}

Session* OpenSessionOf(CK_SESSION_HANDLE handle) {
    if (handle == CK_INVALID_HANDLE) return nullptr;
    Session& found = State().sessions[(handle - 1) % kMaxSessions];
    return found.open && found.handle == handle ? &found : nullptr;
}

CK_RV SessionOf(CK_SESSION_HANDLE handle, Session** session, Token** token) {
    Session* open = OpenSessionOf(handle);
    if (open == nullptr) return CKR_SESSION_HANDLE_INVALID;
    Session& found = *open;
    Token& owner = State().tokens[found.slot];
    if (!owner.present || owner.generation != found.generation) return CKR_DEVICE_REMOVED;
    *session = &found;
    if (token != nullptr) *token = &owner;
    return CKR_OK;
}

} // namespace vorn::p11

using namespace vorn::p11;

extern "C" CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                               CK_SESSION_HANDLE_PTR phSession) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    Token* token = nullptr;
    const CK_RV rv = TokenOfSlot(slotID, &token);
    if (rv != CKR_OK) return rv;
    for (CK_ULONG i = 0; i < kMaxSessions; ++i) {
        Session& session = State().sessions[i];
        if (session.open) continue;
        session = Session{};
        session.open = true;
        session.slot = slotID;
        session.generation = token->generation;
        session.flags = flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION);
        // Place i + 1 in the first round, then i + 1 + kMaxSessions * round.
        const CK_ULONG round = State().sessionsOpened++ % (CK_ULONG(1) << 24);
        session.handle = round * kMaxSessions + i + 1;
        *phSession = session.handle;
        return CKR_OK;
    }
    return CKR_SESSION_COUNT;
}

extern "C" CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    // A session on a removed dongle can still be closed.
    Session* open = OpenSessionOf(hSession);
    if (open == nullptr) return CKR_SESSION_HANDLE_INVALID;
    Session& session = *open;
    const CK_SLOT_ID slot = session.slot;
    CloseSession(session);
    if (SessionCount(slot, false) == 0) State().tokens[slot].loggedIn = false;
    return CKR_OK;
}

extern "C" CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (slotID >= kMaxTokens || !State().tokens[slotID].known) return CKR_SLOT_ID_INVALID;
    for (Session& session : State().sessions) {
        if (session.open && session.slot == slotID) CloseSession(session);
    }
    State().tokens[slotID].loggedIn = false;
    return CKR_OK;
}

extern "C" CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    Token* token = nullptr;
    const CK_RV rv = SessionOf(hSession, &session, &token);
    if (rv != CKR_OK) return rv;
    const bool rw = (session->flags & CKF_RW_SESSION) != 0;
    *pInfo = CK_SESSION_INFO{};
    pInfo->slotID = session->slot;
    if (token->loggedIn) {
        pInfo->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    } else {
        pInfo->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    }
    pInfo->flags = session->flags;
    pInfo->ulDeviceError = 0;
    return CKR_OK;
}

// The token has no PIN (the access code is the library's build setting), so
// a user login succeeds without checking one; it only moves the sessions to
// the user state that some applications wait for.
extern "C" CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    Session* session = nullptr;
    Token* token = nullptr;
    const CK_RV rv = SessionOf(hSession, &session, &token);
    if (rv != CKR_OK) return rv;
    if (pPin == nullptr && ulPinLen != 0) return CKR_ARGUMENTS_BAD;
    if (userType == CKU_CONTEXT_SPECIFIC) return CKR_OPERATION_NOT_INITIALIZED;
    if (userType != CKU_USER) return CKR_USER_TYPE_INVALID;
    if (token->loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
    token->loggedIn = true;
    return CKR_OK;
}

extern "C" CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    Session* session = nullptr;
    Token* token = nullptr;
    const CK_RV rv = SessionOf(hSession, &session, &token);
    if (rv != CKR_OK) return rv;
    if (!token->loggedIn) return CKR_USER_NOT_LOGGED_IN;
    token->loggedIn = false;
    return CKR_OK;
}

extern "C" CK_RV C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) {
    ModuleCall call;
    return call.rv != CKR_OK ? call.rv : CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV C_SetPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
    ModuleCall call;
    return call.rv != CKR_OK ? call.rv : CKR_FUNCTION_NOT_SUPPORTED;
}

// C_Initialize, C_Finalize, C_GetInfo and the module's lock.
#include <mutex>

#include "module.h"

namespace vorn::p11 {
namespace {

std::mutex g_lock;  // serialises every C_ function (the library is not thread-safe)
ModuleState g_state;

// The application's mutex, when it asked for its own callbacks.
struct AppLocking {
    CK_CREATEMUTEX create = nullptr;
    CK_DESTROYMUTEX destroy = nullptr;
    CK_LOCKMUTEX lock = nullptr;
    CK_UNLOCKMUTEX unlock = nullptr;
    void* mutex = nullptr;
};
AppLocking g_app;

// Checks the arguments of C_Initialize: the four callbacks come all or none,
// and pReserved is NULL.
CK_RV CheckInitArgs(const CK_C_INITIALIZE_ARGS* args) {
    if (args == nullptr) return CKR_OK;
    if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                      (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
    if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
    return CKR_OK;
}

} // namespace

ModuleState& State() { return g_state; }

// In place: the state is large enough to keep off the stack.
void ResetState(bool initialized) {
    g_state.initialized = initialized;
    g_state.listedOnce = false;
    g_state.sessionsOpened = 0;
    for (Token& token : g_state.tokens) token = Token{};
    for (Session& session : g_state.sessions) session = Session{};
}

ModuleCall::ModuleCall(bool needInitialized) {
    g_lock.lock();
    if (g_app.mutex != nullptr) {
        if (g_app.lock(g_app.mutex) != CKR_OK) {
            rv = CKR_CANT_LOCK;
            return;
        }
        appLocked_ = true;
    }
    if (needInitialized && !g_state.initialized) rv = CKR_CRYPTOKI_NOT_INITIALIZED;
}

ModuleCall::~ModuleCall() {
    if (appLocked_ && g_app.mutex != nullptr) g_app.unlock(g_app.mutex);
    g_lock.unlock();
}

} // namespace vorn::p11

using namespace vorn::p11;

extern "C" CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
    const CK_RV argsRv = CheckInitArgs(args);
    if (argsRv != CKR_OK) return argsRv;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_state.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // Callbacks without CKF_OS_LOCKING_OK: the application's mutexes must be
    // used. With the flag, the module's own lock is enough.
    if (args != nullptr && args->CreateMutex != nullptr && (args->flags & CKF_OS_LOCKING_OK) == 0) {
        void* mutex = nullptr;
        const CK_RV rv = args->CreateMutex(&mutex);
        if (rv != CKR_OK) return rv;
        if (mutex == nullptr) return CKR_CANT_LOCK;
        g_app = {args->CreateMutex, args->DestroyMutex, args->LockMutex, args->UnlockMutex, mutex};
    }
    ResetState(true);
    return CKR_OK;
}

extern "C" CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    AppLocking app;
    {
        ModuleCall call;
        if (call.rv != CKR_OK) return call.rv;
        for (Session& session : g_state.sessions) {
            if (session.open) CloseSession(session);
        }
        ForgetDongles();
        ResetState(false);
        app = g_app;
    }
    // The application's mutex goes after its last use (in ~ModuleCall).
    std::lock_guard<std::mutex> guard(g_lock);
    if (app.mutex != nullptr) app.destroy(app.mutex);
    g_app = AppLocking{};
    return CKR_OK;
}

extern "C" CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    *pInfo = CK_INFO{};
    pInfo->cryptokiVersion = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};
    PadText(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Vorn");
    pInfo->flags = 0;
    PadText(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "Vorn dongle PKCS #11 module");
    pInfo->libraryVersion = {VORN_VERSION_MAJOR, VORN_VERSION_MINOR};
    return CKR_OK;
}

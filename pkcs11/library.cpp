// C_Initialize, C_Finalize, C_GetInfo, the module's locks and the entry
// rules: initialised, started afresh after fork, one token's lock per call.
#if !defined(_WIN32)
#include <pthread.h>
#endif
#include <unistd.h>

#include <condition_variable>

#include <vorn/version.h>

#include "module.h"

namespace vorn::p11 {
namespace {

// The application's mutex callbacks, when it asked for them.
struct AppLocking {
    CK_CREATEMUTEX create = nullptr;
    CK_DESTROYMUTEX destroy = nullptr;
    CK_LOCKMUTEX lock = nullptr;
    CK_UNLOCKMUTEX unlock = nullptr;
};
AppLocking g_app;

struct ModuleState {
    bool initialized = false;
    pid_t pid = 0;
    bool scanned = false;
    std::vector<std::shared_ptr<Token>> tokens;
    std::map<CK_SESSION_HANDLE, CK_SLOT_ID> sessionSlots;
    CK_SESSION_HANDLE nextSession = 1;
};

std::mutex g_table;
std::condition_variable g_changed;
ModuleState g_state;

#if !defined(_WIN32) // Windows has no fork()
// fork() must not copy the table lock while another thread holds it; it is
// held only for short moments, never while a dongle is addressed.
void LockTableForFork() { g_table.lock(); }
void UnlockTableAfterFork() { g_table.unlock(); }
[[maybe_unused]] const bool g_forkHandlers = pthread_atfork(LockTableForFork, UnlockTableAfterFork, UnlockTableAfterFork) == 0;
#endif

// In a forked child: what the parent had open belongs to the parent. Its
// tokens, devices and token locks (which a parent thread may have held at
// the fork) are left alone, not freed, and the child starts with none.
void StartAfreshInChild() {
    auto* abandoned = new std::vector<std::shared_ptr<Token>>(std::move(g_state.tokens));
    static_cast<void>(abandoned);
    g_state.tokens.clear();
    g_state.sessionSlots.clear();
    g_state.scanned = false;
    g_state.pid = getpid();
    Device_RestartInChild();
}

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

ModuleMutex::ModuleMutex() {
    if (g_app.create == nullptr) return;
    usesApp_ = true;
    if (g_app.create(&app_) != CKR_OK) app_ = nullptr;
}

ModuleMutex::~ModuleMutex() {
    if (app_ != nullptr && g_app.destroy != nullptr) g_app.destroy(app_);
}

void ModuleMutex::lock() {
    if (app_ != nullptr) {
        g_app.lock(app_);
    } else {
        own_.lock();
    }
}

void ModuleMutex::unlock() {
    if (app_ != nullptr) {
        g_app.unlock(app_);
    } else {
        own_.unlock();
    }
}

std::mutex& TableLock() { return g_table; }
bool Initialized() { return g_state.initialized; }
bool& Scanned() { return g_state.scanned; }
std::vector<std::shared_ptr<Token>>& Tokens() { return g_state.tokens; }

void NotifySlotWaiters() { g_changed.notify_all(); }

void WaitForSlotChange(std::unique_lock<std::mutex>& table, int milliseconds) {
    g_changed.wait_for(table, std::chrono::milliseconds(milliseconds));
}

std::shared_ptr<Token> TokenAt(CK_SLOT_ID slot) {
    if (slot >= g_state.tokens.size()) return nullptr;
    return g_state.tokens[slot];
}

ModuleCall::ModuleCall() {
    std::lock_guard<std::mutex> guard(g_table);
    if (g_state.initialized && g_state.pid != getpid()) StartAfreshInChild();
    if (!g_state.initialized) rv = CKR_CRYPTOKI_NOT_INITIALIZED;
}

void TokenCall::Attach(std::shared_ptr<Token> token) {
    hold_ = std::move(token);
    this->token = hold_.get();
    this->token->lock.lock();
}

TokenCall::~TokenCall() {
    if (token == nullptr) return;
    if (token->device && Device_Gone(*token->device)) MarkRemoved(*token);
    token->lock.unlock();
}

void MarkRemoved(Token& token) {
    token.device.reset();
    token.loggedIn = false;
    std::lock_guard<std::mutex> guard(g_table);
    if (token.present) token.eventPending = true;
    token.present = false;
    g_changed.notify_all();
}

namespace {

// Opens the token's dongle when the token is present and has none open for
// the dongle's current appearance.
CK_RV EnsureDevice(Token& token) {
    DeviceFacts facts;
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(g_table);
        if (!token.present) return CKR_TOKEN_NOT_PRESENT;
        facts.path = token.path;
        facts.serial = token.serial;
        facts.serialKnown = token.serialKnown;
        facts.hid = token.hid;
        generation = token.generation;
    }
    if (token.device && token.deviceGeneration == generation && !Device_Gone(*token.device)) return CKR_OK;
    token.device.reset();
    token.loggedIn = false;
    const CK_RV rv = Device_Open(facts, &token.device);
    if (rv == CKR_DEVICE_REMOVED) {
        MarkRemoved(token);
        return CKR_TOKEN_NOT_PRESENT;
    }
    if (rv != CKR_OK) return rv;
    token.deviceGeneration = generation;
    for (LockKnown& known : token.pairLock) known = LockKnown::kUnknown;
    for (LockKnown& known : token.areaLock) known = LockKnown::kUnknown;
    return CKR_OK;
}

} // namespace

CK_RV EnterSlot(CK_SLOT_ID slot, bool needPresent, TokenCall* call) {
    std::shared_ptr<Token> token;
    {
        std::lock_guard<std::mutex> guard(g_table);
        token = TokenAt(slot);
    }
    if (!token) return CKR_SLOT_ID_INVALID;
    call->Attach(std::move(token));
    return needPresent ? EnsureDevice(*call->token) : CKR_OK;
}

CK_RV CheckSlotPresent(CK_SLOT_ID slot) {
    std::lock_guard<std::mutex> guard(g_table);
    const std::shared_ptr<Token> token = TokenAt(slot);
    if (!token) return CKR_SLOT_ID_INVALID;
    return token->present ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

CK_RV EnterSession(CK_SESSION_HANDLE handle, TokenCall* call, bool needDevice) {
    std::shared_ptr<Token> token;
    {
        std::lock_guard<std::mutex> guard(g_table);
        const auto found = g_state.sessionSlots.find(handle);
        if (found == g_state.sessionSlots.end()) return CKR_SESSION_HANDLE_INVALID;
        token = TokenAt(found->second);
    }
    if (!token) return CKR_SESSION_HANDLE_INVALID;
    call->Attach(std::move(token));
    const auto session = call->token->sessions.find(handle);
    if (session == call->token->sessions.end()) return CKR_SESSION_HANDLE_INVALID;
    call->session = &session->second;
    {
        std::lock_guard<std::mutex> guard(g_table);
        if (!call->token->present || call->token->generation != session->second.generation) return CKR_DEVICE_REMOVED;
    }
    if (!needDevice) return CKR_OK;
    const CK_RV rv = EnsureDevice(*call->token);
    return rv == CKR_TOKEN_NOT_PRESENT ? CKR_DEVICE_REMOVED : rv;
}

CK_SESSION_HANDLE NewSessionHandle(CK_SLOT_ID slot) {
    std::lock_guard<std::mutex> guard(g_table);
    CK_SESSION_HANDLE handle = g_state.nextSession++;
    if (handle == CK_INVALID_HANDLE) handle = g_state.nextSession++;
    g_state.sessionSlots[handle] = slot;
    return handle;
}

void ForgetSessionHandle(CK_SESSION_HANDLE handle) {
    std::lock_guard<std::mutex> guard(g_table);
    g_state.sessionSlots.erase(handle);
}

} // namespace vorn::p11

using namespace vorn::p11;

extern "C" CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
    const CK_RV argsRv = CheckInitArgs(args);
    if (argsRv != CKR_OK) return argsRv;
    std::lock_guard<std::mutex> guard(g_table);
    if (g_state.initialized && g_state.pid == getpid()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    if (g_state.initialized) {
        StartAfreshInChild();  // a child initialises the module it inherited
        return CKR_OK;
    }
    const CK_RV rv = Device_Start();
    if (rv != CKR_OK) return rv;
    // Callbacks without CKF_OS_LOCKING_OK: the application's mutexes must be
    // used for the tokens' locks. With the flag, the module's own are enough.
    g_app = AppLocking{};
    if (args != nullptr && args->CreateMutex != nullptr && (args->flags & CKF_OS_LOCKING_OK) == 0) {
        g_app = {args->CreateMutex, args->DestroyMutex, args->LockMutex, args->UnlockMutex};
    }
    g_state = ModuleState{};
    g_state.initialized = true;
    g_state.pid = getpid();
    return CKR_OK;
}

extern "C" CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    std::vector<std::shared_ptr<Token>> tokens;
    {
        std::lock_guard<std::mutex> guard(g_table);
        if (g_state.initialized && g_state.pid != getpid()) StartAfreshInChild();
        if (!g_state.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
        tokens = std::move(g_state.tokens);
        g_state = ModuleState{};
        g_changed.notify_all();
    }
    for (const std::shared_ptr<Token>& token : tokens) {
        token->lock.lock();
        CloseAllSessions(*token);
        token->device.reset();
        token->lock.unlock();
    }
    tokens.clear();
    Device_Stop();
    std::lock_guard<std::mutex> guard(g_table);
    if (!g_state.initialized) g_app = AppLocking{};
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

// Library contexts: a profile of their own and a trace receiver of their own.
#include <new>

#include "api/objects.h"
#include "platform/secure_wipe.h"

extern "C" {

// Creates and frees contexts and sets their trace receiver. Settings are assigned into the
// context, from the given profile or else the defaults.
vorn_ctx* vorn_ctx_new(const vorn_profile* profile) {
    auto* ctx = new (std::nothrow) vorn_ctx;
    if (ctx == nullptr) return nullptr;
    ctx->profile.settings = profile != nullptr ? profile->settings : vorn::DongleSettings_Default();
    return ctx;
}

void vorn_ctx_free(vorn_ctx** ctx) {
    if (ctx == nullptr || *ctx == nullptr) return;
    // Wiped before the delete, while the memory is still owned; the settings include lock codes.
    vorn::SecureWipe(&(*ctx)->profile.settings, sizeof(*ctx)->profile.settings);
    delete *ctx;
    *ctx = nullptr;
}

const vorn_profile* vorn_ctx_profile(const vorn_ctx* ctx) { return ctx != nullptr ? &ctx->profile : nullptr; }

int vorn_ctx_set_trace(vorn_ctx* ctx, vorn_trace_fn* fn, void* arg) {
    if (ctx == nullptr) return VORN_ERR_ARGUMENT;
    // Receiver, argument and silenced flag change together under the lock; a null fn silences the
    // trace.
    std::lock_guard guard(ctx->traceMutex);
    ctx->trace.receiver = fn;
    ctx->trace.context = fn != nullptr ? arg : nullptr;
    ctx->trace.silenced = fn == nullptr;
    return VORN_OK;
}

} // extern "C"

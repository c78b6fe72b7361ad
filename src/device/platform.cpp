/*
 * Chooses the platform table in force: the installed one, else the build target's.
 */
#include "device/platform.h"

#include <atomic>

namespace vorn {

namespace {
std::atomic<const PlatformOps*> installed{nullptr};
} // namespace

const PlatformOps& SystemPlatform() {
#ifdef _WIN32
    return WindowsPlatform();
#else
    return LinuxPlatform();
#endif
}

const PlatformOps& Platform() {
    // Pairs with the exchange in Platform_Install: a table filled before installing is seen filled
    // here.
    const PlatformOps* ops = installed.load(std::memory_order_acquire);
    return ops != nullptr ? *ops : SystemPlatform();
}

const PlatformOps* Platform_Install(const PlatformOps* ops) {
    return installed.exchange(ops, std::memory_order_acq_rel);
}

} // namespace vorn

/*
 * Keeps the open devices in one mutex-guarded map that owns them and hands out numeric handles in
 * their place.
 */
#include "platform/handles.h"

#include <map>
#include <mutex>

namespace vorn::linux_platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<DeviceHandle, std::unique_ptr<OpenDevice>> devices;
    DeviceHandle next = 0x100;
};

// Never destroyed: sessions still open at exit are closed by an exit handler
// that may run after static destructors.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

DeviceHandle Handles_Add(std::unique_ptr<OpenDevice> device) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    // Taken under the lock and only counted upwards, so concurrent callers get different handles
    // and a removed one is not soon reused.
    const DeviceHandle handle = registry.next++;
    registry.devices.emplace(handle, std::move(device));
    return handle;
}

// The lock covers the lookup only; the registry keeps ownership, so callers must not let a removal
// overlap their use of the pointer.
OpenDevice* Handles_Find(DeviceHandle handle) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    auto found = registry.devices.find(handle);
    return found == registry.devices.end() ? nullptr : found->second.get();
}

void Handles_Remove(DeviceHandle handle) {
    // Declared outside the locked block so that the device's destructor runs after the mutex is
    // released and cannot hold up other handles.
    std::unique_ptr<OpenDevice> removed;
    Registry& registry = TheRegistry();
    {
        std::lock_guard guard(registry.mutex);
        auto found = registry.devices.find(handle);
        if (found == registry.devices.end()) return;
        removed = std::move(found->second);
        registry.devices.erase(found);
    }
}

} // namespace vorn::linux_platform

#include "device/discovery.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "device/card_result.h"
#include "device/device_open.h"

namespace vorn {

namespace {

bool HasPrefixIgnoringCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Linux paths are case-sensitive: "Dongle" and "dongle" are two devices.
bool SamePath(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

std::vector<UnusableDevice> unusable;

// The platform's listing lands here: one fixed buffer for the process, as the
// library is used from one thread at a time. A fresh 127-entry buffer per
// listing was most of a refresh's cost. Its entries are all zero before a
// listing: the ones a listing used are cleared after it, not all 167 KB.
PlatformDeviceEntry listedEntries[kMaxDevices];

void CopyText(char* out, std::size_t capacity, const char* text) {
    std::snprintf(out, capacity, "%s", text);
}

LinkReason ReasonOfErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return LinkReason::kPermission;
    case ENOENT:
    case ENODEV:
    case ENXIO: return LinkReason::kGone;
    default: return LinkReason::kIo;
    }
}

void NoteUnusable(std::int32_t kind, const char* path, LinkReason reason, int osError, const char* text) {
    UnusableDevice& device = unusable.emplace_back();
    device.kind = kind;
    device.reason = reason;
    device.osError = osError;
    CopyText(device.path, sizeof device.path, path);
    CopyText(device.text, sizeof device.text, text);
}

void NoteUnopenable(const PlatformDeviceEntry& entry) {
    const char* text = entry.openErrorText[0] != '\0' ? entry.openErrorText : std::strerror(entry.openError);
    NoteUnusable(entry.kind, entry.path, ReasonOfErrno(entry.openError), entry.openError, text);
}

// A refresh runs discovery twice (to size the list, then to fill it), and a
// dongle whose lock another process holds costs a whole lock wait each time.
// Paths found busy by one discovery are not waited for again by a discovery
// that follows within kBusyRecallMs; only waits that really ran are
// remembered, so the next refresh waits once more.
constexpr std::uint64_t kBusyRecallMs = 1000;

struct BusyPaths {
    char paths[kMaxDevices][kMaxPathLength + 1];
    int count = 0;

    bool Has(const char* path) const {
        for (int i = 0; i < count; ++i) {
            if (SamePath(paths[i], path)) return true;
        }
        return false;
    }
    void Add(const char* path) {
        if (count < kMaxDevices) CopyText(paths[count++], sizeof paths[0], path);
    }
    // The paths of another list; the rest of the room is never read.
    void Take(const BusyPaths& other) {
        count = other.count;
        for (int i = 0; i < count; ++i) std::memcpy(paths[i], other.paths[i], sizeof paths[i]);
    }
};

BusyPaths busyNow;      // found busy by the discovery running now
BusyPaths busyBefore;   // found busy by the discovery before it
std::uint64_t lastDiscoveryEnd = 0;
bool discoveredBefore = false;
bool recallBusy = false; // the discovery before ended less than kBusyRecallMs ago

// Frees a busy slot as a failed information read would, without waiting again.
void SkipRecalledBusy(DeviceSlot& slot) {
    NoteUnusable(slot.kind, slot.path, LinkReason::kBusy, 0, LinkReason_Text(LinkReason::kBusy));
    LinkReason_Set(LinkReason::kBusy);
    if (slot.handle == kInvalidHandle) DeviceTable_FreeSlot(slot);
}

// Reads a slot's information and notes the device when that drops it, or when
// what it answered is not an answer to reset (it then stays out of the list
// of dongles, as any card that is not the product does).
int ReadInfoNoting(DeviceSlot& slot) {
    if (recallBusy && busyBefore.Has(slot.path)) {
        SkipRecalledBusy(slot);
        return 0;
    }
    LinkReason_Clear();
    const std::int32_t kind = slot.kind;
    const int result = Device_ReadInfo(slot);
    const LinkReason reason = LinkReason_Last();
    if (reason == LinkReason::kBusy) busyNow.Add(slot.path);
    if (slot.kind == kSlotFree) {
        if (reason == LinkReason::kOk) {
            NoteUnusable(kind, slot.path, LinkReason::kIo, 0, "the device could not be opened");
        } else {
            NoteUnusable(kind, slot.path, reason, 0, LinkReason_Text(reason));
        }
        return result;
    }
    AtrInfo parsed{};
    if (result == 0 && Atr_Parse(slot.atr, slot.atrLength, &parsed) != 0) {
        NoteUnusable(kind, slot.path, LinkReason::kMalformed, 0, "its answer to reset could not be read");
    }
    return result;
}

bool ListHasPath(const DevicePathList& list, int count, const char* path) {
    for (int i = 0; i < count; ++i) {
        if (SamePath(list.entries[static_cast<std::size_t>(i)].path, path)) return true;
    }
    return false;
}

bool TableHasPath(std::int32_t kind, const char* path) {
    for (int i = 0; i < kMaxDevices; ++i) {
        const DeviceSlot* slot = DeviceTable_Slot(static_cast<std::uint32_t>(i));
        if (slot->kind == kind && SamePath(slot->path, path)) return true;
    }
    return false;
}

DeviceSlot* LowestFreeSlot() {
    for (int i = 0; i < kMaxDevices; ++i) {
        DeviceSlot* slot = DeviceTable_Slot(static_cast<std::uint32_t>(i));
        if (slot->kind == kSlotFree) return slot;
    }
    return nullptr;
}

// Clears the entries a listing wrote when their use ends.
struct ClearAfterUse {
    PlatformDeviceEntry* entries;
    std::size_t count;
    ~ClearAfterUse() { std::memset(entries, 0, count * sizeof *entries); }
};

void DiscoverKind(std::int32_t kind, const char* prefix) {
    DevicePathList list;
    int count = kMaxDevices;
    if (Device_ListPaths(kind, prefix, &list, &count)) Device_RefreshSlots(list, count, kind);
    Device_FreePathList(&list);
}

} // namespace

void Device_Discover() {
    unusable.clear();
    const std::uint64_t start = Platform().millisecondsSinceStart();
    recallBusy = discoveredBefore && start >= lastDiscoveryEnd && start - lastDiscoveryEnd < kBusyRecallMs;
    busyBefore.Take(busyNow);
    busyNow.count = 0;
    DiscoverKind(kDeviceHid, kHidHardwareId);
    DiscoverKind(kDeviceDriver, nullptr);
    lastDiscoveryEnd = Platform().millisecondsSinceStart();
    discoveredBefore = true;
}

bool Device_ListPaths(std::int32_t kind, const char* hardwareIdPrefix, DevicePathList* list,
                      int* count) {
    list->entries.clear();
    const std::size_t limit =
        *count > 0 && *count <= kMaxDevices ? static_cast<std::size_t>(*count) : kMaxDevices;
    *count = 0;
    PlatformDeviceEntry* const listed = listedEntries;
    const std::size_t capacity = std::size(listedEntries);
    std::size_t listedCount = 0;
    if (!Platform().listDevices(kind, listed, capacity, &listedCount)) {
        std::memset(listed, 0, sizeof listedEntries); // what a failed listing wrote is not known
        return false;
    }
    if (listedCount > capacity) listedCount = capacity;
    ClearAfterUse cleared{listed, listedCount};

    for (std::size_t i = 0; i < listedCount && list->entries.size() < limit; ++i) {
        PlatformDeviceEntry& entry = listed[i];
        entry.path[sizeof entry.path - 1] = '\0';
        entry.hardwareId[sizeof entry.hardwareId - 1] = '\0';
        if (entry.kind != kind) continue;
        if (hardwareIdPrefix != nullptr && !HasPrefixIgnoringCase(entry.hardwareId, hardwareIdPrefix)) {
            continue;
        }
        // A path a slot cannot hold whole is skipped rather than cut into another path.
        const std::size_t length = std::strlen(entry.path);
        if (length == 0 || length > static_cast<std::size_t>(kMaxPathLength)) continue;
        if (entry.openError != 0) {
            entry.openErrorText[sizeof entry.openErrorText - 1] = '\0';
            NoteUnopenable(entry);
            continue;
        }
        DevicePathEntry& kept = list->entries.emplace_back();
        std::memcpy(kept.path, entry.path, length + 1);
    }
    *count = static_cast<int>(list->entries.size());
    return true;
}

const std::vector<UnusableDevice>& Device_Unusable() { return unusable; }

void Device_FreePathList(DevicePathList* list) {
    if (list == nullptr) return;
    list->entries.clear();
    list->entries.shrink_to_fit();
}

int Device_RefreshSlots(const DevicePathList& list, int count, std::int32_t kind) {
    if (count < 0 || static_cast<std::size_t>(count) > list.entries.size()) {
        count = static_cast<int>(list.entries.size());
    }
    for (int i = 0; i < kMaxDevices; ++i) {
        DeviceSlot* slot = DeviceTable_Slot(static_cast<std::uint32_t>(i));
        if (slot->kind == kind && !ListHasPath(list, count, slot->path)) DeviceTable_OrphanSlot(*slot);
    }

    int result = 0;
    for (int i = 0; i < count; ++i) {
        const char* path = list.entries[static_cast<std::size_t>(i)].path;
        if (TableHasPath(kind, path)) continue;
        DeviceSlot* slot = LowestFreeSlot();
        if (slot == nullptr) {
            result = -1;
            break;
        }
        DeviceTable_FillSlot(*slot, kind, path);
    }

    for (int i = 0; i < kMaxDevices; ++i) {
        DeviceSlot* slot = DeviceTable_Slot(static_cast<std::uint32_t>(i));
        if (slot->kind != kind) continue;
        if (ReadInfoNoting(*slot) == kCardErrLockSecurity) return kCardErrLockSecurity;
    }
    return result;
}

} // namespace vorn

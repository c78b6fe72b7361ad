// What the fake platforms of the fuzz targets share: handles, named locks that
// check their own discipline, a clock that moves only when asked, and
// repeatable random bytes. A breach of the lock discipline (a lock taken
// twice, released without being held, a HID report without the lock) is a
// fault of the stack and aborts, so the fuzzer reports it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/platform.h"

namespace vorn::fuzz {

// Back to the start: no handles, no locks, clock at zero, the same random bytes.
void FakeOs_Reset();

// Fills the clock, lock, open/close and randomness entries of a table; the
// device entries are the caller's.
void FakeOs_FillTable(PlatformOps* ops);

// The device side a fuzz platform supplies on top of the fake operating system.
struct FakeDeviceOps {
    decltype(PlatformOps::listDevices) listDevices;
    decltype(PlatformOps::sendFeature) sendFeature;
    decltype(PlatformOps::getFeature) getFeature;
    decltype(PlatformOps::ioControl) ioControl;
};

// Resets the fake operating system and the DeviceTable, fills ops with the
// fake operating system plus device, and installs it. Returns the table it replaced.
const PlatformOps* FakeOs_Install(PlatformOps* ops, const FakeDeviceOps& device);
// Restores the table FakeOs_Install replaced and clears the DeviceTable.
void FakeOs_Uninstall(const PlatformOps* previous);

// Aborts unless some lock is held (every HID exchange runs under its device lock).
void FakeOs_RequireLockHeld(const char* what);

// Aborts when a lock is still held (called after every operation of a target).
void FakeOs_RequireNoLockHeld(const char* when);

int FakeOs_OpenHandles();

} // namespace vorn::fuzz

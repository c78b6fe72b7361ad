// Device information (answer to reset), device sessions shared by card
// sessions, and the per-device named lock every process of the machine shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/card_info.h"
#include "device/device_table.h"

namespace vorn {

inline constexpr char kLockNamePrefix[] = "Global\\";
inline constexpr std::size_t kLockNameMaxPathPart = 56;
inline constexpr std::size_t kLockNameCapacity = sizeof(kLockNamePrefix) + kLockNameMaxPathPart;

// "Global\" followed by the path from its fifth character on, at most 56 characters.
void Lock_MakeName(const DeviceSlot& slot, char (&name)[kLockNameCapacity]);

// Parses the historical bytes of an answer to reset. 0, or -1 (out untouched)
// when the bytes are not an answer to reset this system understands.
int Atr_Parse(const std::uint8_t* atr, std::uint8_t length, AtrInfo* out);

// Reads the device information through a temporary handle. *length: in the
// capacity, out the bytes received. 0, -1 when the device cannot be opened,
// otherwise the link's result.
int Device_QueryInfo(const DeviceSlot& slot, std::uint8_t* buffer, std::uint8_t* length);

// Refreshes a slot's answer to reset; drops the slot when it cannot be read
// and no session is open. 0, or 19 when lock settings cannot be prepared.
// Without an open session the handle of the read stays as the slot's spare,
// for Device_Open, until Device_CloseSpares or the next read.
int Device_ReadInfo(DeviceSlot& slot);

// Card-layer results: 0, 2, 5, 19 or 20.
std::int32_t Device_Open(CardInfo& card, std::int32_t flags, std::uint32_t protocolMask,
                         std::uint32_t* activeProtocol);
// Card-layer results: 0 or 2.
std::int32_t Device_Close(CardInfo& card);
// Closes the share of a record whose device is gone in the orphan of its
// slot's use (DeviceTable_OrphanSlot); the last share releases it. 0 or 2.
std::int32_t Device_CloseOrphan(CardInfo& card);

// Frees the slot of a record whose device is gone (its handle failed for
// good), so that the next discovery gives whatever is at its path a new use
// and records of the old one never reach it.
void Device_Retire(const CardInfo& card);

// Closes the spare handles the last discovery left: a scan's user calls it
// when it has opened what it wanted to open.
void Device_CloseSpares();

bool Device_OpenPath(const char* path, std::int32_t shareFlags, DeviceHandle* handle);
void Device_ClosePath(DeviceHandle handle);

} // namespace vorn

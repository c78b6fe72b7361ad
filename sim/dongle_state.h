// What the simulated dongle keeps across power cycles: the content of its card.
// Everything here is written to the state file after every change.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/bytes.h"

namespace vorn::sim {

struct LockState {
    bool locked = false;
    std::uint32_t code = 0; // the code that locked it

    bool operator==(const LockState&) const = default;
};

struct DataArea {
    Bytes bytes; // its size is the area's size
    LockState lock;

    bool operator==(const DataArea&) const = default;
};

// A key blob assembled from pieces: each piece names its offset and the whole
// length. The blob is usable once every byte of the whole length arrived.
struct BlobAssembly {
    Bytes bytes;                 // wholeLength bytes
    std::vector<bool> received;  // one flag per byte

    bool Complete() const;
    bool operator==(const BlobAssembly&) const = default;
};

inline constexpr std::size_t kRsaSlots = 3;
inline constexpr std::size_t kMaxPrivateBlob = 330; // five items of 2 + 64 bytes
inline constexpr std::size_t kMaxPublicBlob = 244;  // it must fit one response

struct RsaSlot {
    BlobAssembly privateBlob;
    BlobAssembly publicBlob;
    LockState lock;

    bool operator==(const RsaSlot&) const = default;
};

// Card file types, as the create command's P2 gives them.
inline constexpr std::uint8_t kFileFiller = 0x00;
inline constexpr std::uint8_t kFileProduct = 0x04;
inline constexpr std::uint8_t kFilePublicKey = 0x06;
inline constexpr std::uint8_t kFilePrivateKey = 0x07;
inline constexpr std::uint8_t kFileTable = 0x08;
inline constexpr std::uint8_t kFileData = 0x09;
inline constexpr std::uint8_t kFileRecord11 = 0x0A;

inline constexpr std::uint16_t kMasterFileId = 0x3F00;
inline constexpr std::uint16_t kWorkDirectoryId = 0x0001;
inline constexpr std::uint16_t kProductFileId = 0x3F04;

struct CardFile {
    std::uint16_t directory = kMasterFileId; // the DF it was created in
    std::uint16_t id = 0;
    std::uint8_t type = 0;
    std::array<std::uint8_t, 4> access{};
    Bytes content; // its size is the file's size

    bool operator==(const CardFile&) const = default;
};

// A public and a private key file linked by the card command 80 CE.
struct KeyFileLink {
    std::uint16_t directory = kMasterFileId;
    std::uint16_t publicId = 0;
    std::uint16_t privateId = 0;

    bool operator==(const KeyFileLink&) const = default;
};

inline constexpr std::size_t kTeaKeyLength = 16;
inline constexpr std::size_t kTdesKeyLength = 16;
inline constexpr std::size_t kHmacKeyLength = 25;

struct DongleState {
    std::uint32_t serial = 0;
    std::array<std::uint8_t, 8> gusn{};
    DataArea area1;
    DataArea area2;
    std::array<std::uint8_t, kTeaKeyLength> teaKey{};
    std::array<std::uint8_t, kTdesKeyLength> tdesKey{};
    std::array<std::uint8_t, kHmacKeyLength> hmacKey{};
    std::array<RsaSlot, kRsaSlots> rsa{};
    std::vector<CardFile> files;
    std::vector<KeyFileLink> links;

    bool operator==(const DongleState&) const = default;
};

// A fresh dongle: random serial (1 to 0x7FFFFFFF) and GUSN, zero areas of the
// given sizes, zero keys, empty slots and no card files. False when the system
// gives no random bytes.
bool DongleState_New(std::uint16_t area1Size, std::uint16_t area2Size, DongleState* out);

// Wipes the keys and private blobs held by a state record.
void DongleState_Wipe(DongleState* state);

} // namespace vorn::sim

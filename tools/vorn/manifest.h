// The provisioning manifest of vorn provision: what every dongle must hold,
// as a TOML file. Every file it names is read, and every value checked,
// before a dongle is addressed.
//
//   [hmac-key]                     # 25 bytes
//   file = "hmac.key.hex"          # relative to the manifest's directory
//   format = "hex"                 # raw (default), hex or base64
//
//   [tdes-key]                     # 16 bytes
//   file = "tdes.key"
//
//   [[area]]
//   number = 1                     # 1 or 2
//   offset = 0                     # default 0
//   values = "{serial},1"          # or hex = "...", text = "...", file = "..." (+ format)
//   mode = "if-empty"              # or "replace" (the default)
//   lock = true                    # locked after everything was written
//
//   [[key-pair]]
//   number = 1                     # 1, 2 or 3
//   generate = true                # or import = "key.pem" (PEM or DER private key)
//   mode = "if-empty"              # or "replace" (the default)
//   lock = true
//   public-key-pem = "pub-{serial}.pem"   # optional: its public key written there
//
// {serial} in values and in public-key-pem stands for each dongle's serial
// number.
#pragma once

#include <string>
#include <vector>

#include "cli_errors.h"
#include "secret_bytes.h"

namespace vorn::cli {

enum class ItemMode { kReplace, kIfEmpty };

struct KeyItem {
    bool present = false;
    Bytes key;
};

struct AreaItem {
    int number = 1;
    std::size_t offset = 0;
    Bytes bytes;                // the data, unless valuesTemplate holds {serial}
    std::string valuesTemplate; // values with {serial}, resolved per dongle
    ItemMode mode = ItemMode::kReplace;
    bool lock = false;
};

struct KeyPairItem {
    int number = 1;
    bool generate = false;
    std::string importFile;
    Bytes privateBlob; // of the imported key
    Bytes publicBlob;
    ItemMode mode = ItemMode::kReplace;
    bool lock = false;
    std::string publicKeyPem; // a path, maybe with {serial}
};

struct Manifest {
    std::string path;
    std::string directory;
    KeyItem hmacKey;
    KeyItem tdesKey;
    std::vector<AreaItem> areas;
    std::vector<KeyPairItem> keyPairs;
};

// Reads and checks the manifest and every file it names. A usage status
// naming the file, the line and the reason for anything it cannot take.
Status Manifest_Read(const std::string& path, Manifest* manifest);

// The data of an area item for the dongle with this serial number.
Status Manifest_AreaBytes(const AreaItem& item, std::uint32_t serial, Bytes* out);

// path with {serial} replaced.
std::string Manifest_ForSerial(const std::string& path, std::uint32_t serial);

} // namespace vorn::cli

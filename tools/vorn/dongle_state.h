// What can be read from a dongle without changing it, for vorn status and
// vorn backup; and the dongles a command over every attached dongle works
// on (vorn status, provision, wipe): all of them, or the one --dongle names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli_args.h"
#include "cli_errors.h"
#include "cli_session.h"
#include "json.h"
#include "secret_bytes.h"

namespace vorn::cli {

struct KeyPairState {
    int number = 0;
    bool holdsKey = false;
    Bytes publicBlob;         // when it holds one
    std::string pem;          // BEGIN PUBLIC KEY
    std::string fingerprint;  // "SHA256:" and the hex of the DER public key's SHA-256
};

struct AreaState {
    int number = 0;
    std::size_t size = 0;
    Bytes data;        // read only when asked for
    bool blank = true; // all zero bytes (known when read)
};

struct DongleState {
    std::uint32_t serial = 0;
    std::string gusn;        // hexadecimal
    std::uint16_t cardVersion = 0;
    AreaState areas[2];
    KeyPairState keyPairs[3];
};

// Reads serial, GUSN, card version, area sizes (and contents when
// withAreaData) and the three key pairs' public keys.
Status DongleState_Read(const Chosen& chosen, bool withAreaData, DongleState* state);

// The fingerprint of a public key blob, its PEM text; false when it is none.
bool PublicKey_Describe(const std::uint8_t* blob, std::size_t length, std::string* pem, std::string* fingerprint);

// The dongles of a scan that a command over several dongles works on: the
// usable ones (all, or the one --dongle names), and why none when there is none.
Status Dongles_Targets(const Invocation& invocation, std::vector<Attached>* targets);

std::string VersionWord(std::uint16_t word);

} // namespace vorn::cli

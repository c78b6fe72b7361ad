// What a simulated dongle is: its kind, card, sizes, state file and faults.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "sim/faults.h"
#include "vorn_settings.h"

namespace vorn::sim {

enum class DongleKind { kHid, kDriver };

inline constexpr std::uint16_t kDefaultCardVersion = 0x0230;
inline constexpr std::uint8_t kDefaultCardState = 0x00;
inline constexpr std::uint16_t kDefaultArea1Size = 256;
inline constexpr std::uint16_t kDefaultArea2Size = 1024;
// Areas are addressed with signed 16-bit sizes.
inline constexpr std::uint16_t kMaxAreaSize = 0x7FFF;
inline constexpr std::size_t kMaxProductCode = 8;

// The build's access code as its 8 digits.
inline std::string DefaultAccessCode() {
    char text[16];
    std::snprintf(text, sizeof text, "%ld", kAccessCodeNumber);
    return std::string(text, 8);
}

struct SimConfig {
    std::string name = "dongle";
    DongleKind kind = DongleKind::kHid;
    std::uint16_t cardVersion = kDefaultCardVersion; // answer-to-reset version word
    std::uint8_t cardState = kDefaultCardState;      // the raw card state byte
    std::string productCode = kProductCode;          // 0 to 8 characters
    // The settings a vendor's dongles carry (the library's profile must match):
    // the access code VERIFY accepts, the request access value the programs
    // accept, and lock codes the areas and key-pair slots take (unset: any
    // code locks, the same code unlocks). The TDES initial value is the
    // host's; given, --trace says when a request carries another one.
    std::string accessCode = DefaultAccessCode(); // 8 ASCII digits
    std::uint32_t requestAccessValue = kRequestAccessValue;
    std::optional<std::uint32_t> area1LockCode;
    std::optional<std::uint32_t> area2LockCode;
    std::optional<std::uint32_t> rsaLockCode;
    std::optional<std::string> tdesIv; // 8 characters
    std::uint16_t area1Size = kDefaultArea1Size;
    std::uint16_t area2Size = kDefaultArea2Size;
    // Whether the sizes were asked for; otherwise an existing state file's sizes hold.
    bool area1SizeGiven = false;
    bool area2SizeGiven = false;
    std::string stateFile; // empty: the state lives in memory only
    bool trace = false;
    FaultPlan faults;
};

} // namespace vorn::sim

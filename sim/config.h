// What a simulated dongle is: its kind, card, sizes, state file and faults.
#pragma once

#include <cstdint>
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

struct SimConfig {
    std::string name = "dongle";
    DongleKind kind = DongleKind::kHid;
    std::uint16_t cardVersion = kDefaultCardVersion; // answer-to-reset version word
    std::uint8_t cardState = kDefaultCardState;      // the raw card state byte
    std::string productCode = kProductCode;          // 0 to 8 characters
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

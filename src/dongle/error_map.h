// API error codes: one table turns card-layer results (kind 1), applet status
// bytes (kind 0) and host-cryptography results (kind 2) into negative signed
// 16-bit codes, and says what each internal code means. Everything that
// explains a code (vorn_strerror, vorn_error_entry, the tool) reads it.
#pragma once

#include <cstdint>

namespace vorn {

inline constexpr std::int32_t kErrorKindApplet = 0;
inline constexpr std::int32_t kErrorKindCard = 1;
inline constexpr std::int32_t kErrorKindCrypto = 2;

inline constexpr std::int16_t kApiErrCardDefault = -99;
inline constexpr std::int16_t kApiErrAppletDefault = -299;
inline constexpr std::int16_t kApiErrCryptoDefault = -399;
// An argument refused before the dongle was addressed.
inline constexpr std::int16_t kApiErrRefusedArgument = 0;
// The dongle refused a write to a locked data area or key-pair slot.
inline constexpr std::int16_t kApiErrLocked = -9;

struct ErrorMapEntry {
    std::int32_t kind;
    std::int32_t internalCode;
    std::int16_t apiCode;
    const char* text; // what the internal code means; static
};

inline constexpr int kErrorMapSize = 78;
extern const ErrorMapEntry ErrorMap[kErrorMapSize];

// The text of the rows whose code no operation of this client produces.
extern const char* const kErrorTextReserved;

// What an API code means: the texts of the internal codes behind it joined
// with "; or " (the defaults and 0 have texts of their own); nullptr for a
// code the table does not produce. Static.
const char* ErrorMap_ApiText(std::int16_t apiCode);

// The API code of an internal code; the kind's default when the table has none.
std::int16_t ErrorMap_Lookup(std::int32_t kind, std::int32_t internalCode);

} // namespace vorn

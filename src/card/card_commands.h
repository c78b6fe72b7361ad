// The card's own commands (CLA 80) beyond state, select and verify: file
// creation, running an executable file, file information and command 3A.
// Each is one APDU or a short fixed sequence; each succeeds only with 9000.
#pragma once

#include <cstdint>

#include "device/card_info.h"
#include "device/card_result.h"

namespace vorn {

inline constexpr std::uint8_t kFileTypePublicKey = 6;
inline constexpr std::uint8_t kFileTypePrivateKey = 7;
inline constexpr std::uint8_t kFileType8 = 8;
inline constexpr std::uint8_t kFileType9 = 9;
inline constexpr std::uint8_t kFileType11 = 11;

// Bits 8 to 11 of a file operation's argument: 0, or kAccessFlagF0, which makes
// the last access byte of types 8 and 11 F0 instead of 68.
inline constexpr std::uint32_t kAccessFlagMask = 0x0F00;
inline constexpr std::uint32_t kAccessFlagF0 = 0x0100;

inline constexpr std::uint8_t kProductFileId[2] = {0x3F, 0x04};
inline constexpr std::uint8_t kFillerFileId[2] = {0x3F, 0x03};
inline constexpr std::uint32_t kPublicKeyImageLength = 136;
inline constexpr std::uint32_t kPrivateKeyImageLength = 330;
inline constexpr std::uint32_t kExecuteInputMax = 250;
inline constexpr std::uint32_t kFileInfoLength = 6;
inline constexpr std::uint32_t kCmd3AQueryLength = 9;

// Creates a file of a type (6, 7, 8, 9 or 11) and size. Another type or an
// access flag other than 0 and kAccessFlagF0: 2, nothing sent.
CardResult Card_CreateFile(const CardInfo& card, const std::uint8_t fileId[2], std::uint16_t size,
                           std::uint8_t fileType, std::uint32_t accessFlag);

// Creates filler file 3F03 of size 0x7FF2 - u; on success adds 0x8000 - u to *count.
CardResult Card_CreateFiller(const CardInfo& card, std::uint16_t u, std::uint32_t* count);

// Creates product-name file 3F04 (8 bytes).
CardResult Card_CreateProductFile(const CardInfo& card);

// Creates a public (type 6, 136 bytes) and a private (type 7, 330 bytes) key
// file and links them; stops at the first failure, keeping what was created.
CardResult Card_CreateKeyFilePair(const CardInfo& card, const std::uint8_t publicId[2],
                                  const std::uint8_t privateId[2]);

// Runs the selected executable file with up to 250 input bytes. The response
// is the program's status byte, its output and the status word. *outputLength
// is set to the output size (17 when the capacity is below it); a nonzero
// status byte st gives st * 0x10000 with output length 0.
CardResult Card_ExecuteFile(const CardInfo& card, const std::uint8_t fileId[2], const std::uint8_t* input,
                            std::uint32_t inputLength, std::uint8_t* output, std::uint32_t capacity,
                            std::uint32_t* outputLength);

// Selects an elementary file and reports 6 bytes of its information: the
// file ID and the number in response bytes 10-11 as 16-bit numbers in machine
// order (bytes 0-1 and 4-5), response byte 9 in byte 2; byte 3 is not written.
CardResult Card_SelectEfInfo(const CardInfo& card, const std::uint8_t fileId[2], std::uint8_t* output,
                             std::uint32_t capacity, std::uint32_t* outputLength);

// Command 80 3A in its four forms, by P1:
// 0: 4 data bytes; 9 response bytes into the output (output length 9).
// 1: 13 data bytes.
// 2: no data (one zero byte is sent).
// 3: one byte n (1 to 255); *outputLength becomes 1 on success, 0 otherwise.
CardResult Card_Cmd3A(const CardInfo& card, std::uint8_t p1, const std::uint8_t* data,
                      std::uint8_t* output, std::uint32_t capacity, std::uint32_t* outputLength);

} // namespace vorn

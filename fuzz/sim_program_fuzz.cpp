// Fuzz target: requests to the simulated card's programs. Input: one byte
// (bits 0-1 the program: ab03, ab01, ab05; bit 2 skip the access code; bit 3
// traced), then request records as chunks [u16 length][bytes], each sent in
// an EXECUTE APDU to the chosen program in the work directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "fuzz/sim_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kPrograms[4] = {0x03, 0x01, 0x05, 0x03};
    vorn::fuzz::FuzzInput input(data, size);
    const std::uint8_t setup = input.Byte();
    auto sim = vorn::fuzz::SimHarness_Create(false, (setup & 8) != 0);
    if ((setup & 4) == 0) vorn::fuzz::SimHarness_Verify(*sim);
    std::uint8_t response[256];
    std::size_t responseLength = 0;
    const std::uint8_t selectWorkDf[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x01};
    vorn::fuzz::SimHarness_Apdu(*sim, selectWorkDf, sizeof selectWorkDf, response, &responseLength);
    const std::uint8_t program = kPrograms[setup & 3];
    while (input.Remaining() >= 2) {
        std::size_t length = 0;
        const std::uint8_t* record = input.Take(input.U16(), &length);
        if (length > 250) length = 250;
        std::uint8_t apdu[255] = {0x80, 0x32, 0xAB, program, static_cast<std::uint8_t>(length)};
        std::memcpy(apdu + 5, record, length);
        if (vorn::fuzz::SimHarness_Apdu(*sim, apdu, 5 + length, response, &responseLength) &&
            responseLength < 2) {
            std::abort();
        }
    }
    return 0;
}

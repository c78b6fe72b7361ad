// Fuzz target: the simulated card's command APDUs, delivered as a HID client
// delivers them. Input: one byte (bit 0 verify the access code first, bit 1
// traced), then APDUs as chunks [u16 length][bytes].
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "fuzz/sim_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::FuzzInput input(data, size);
    const std::uint8_t setup = input.Byte();
    auto sim = vorn::fuzz::SimHarness_Create(false, (setup & 2) != 0);
    if ((setup & 1) != 0) vorn::fuzz::SimHarness_Verify(*sim);
    while (input.Remaining() >= 2) {
        std::size_t length = 0;
        const std::uint8_t* apdu = input.Take(input.U16(), &length);
        std::uint8_t response[256];
        std::size_t responseLength = 0;
        // Every APDU the card takes gets at least a status word.
        if (vorn::fuzz::SimHarness_Apdu(*sim, apdu, length, response, &responseLength) && length >= 1 &&
            responseLength < 2) {
            std::abort();
        }
    }
    return 0;
}

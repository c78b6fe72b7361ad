// Fuzz target: the simulator's socket input. Input: one byte (bit 0 a driver
// dongle, bit 1 traced, bit 2 verify the access code first), then request frames as chunks [u16 length][bytes]:
// set and get feature reports, I/O controls, and whatever else a peer sends.
// A chunk of length 0 unplugs and plugs the dongle in again.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/sim_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::FuzzInput input(data, size);
    const std::uint8_t setup = input.Byte();
    auto sim = vorn::fuzz::SimHarness_Create((setup & 1) != 0, (setup & 2) != 0);
    if ((setup & 4) != 0) vorn::fuzz::SimHarness_Verify(*sim);
    while (input.Remaining() >= 2) {
        std::size_t length = 0;
        const std::uint8_t* frame = input.Take(input.U16(), &length);
        if (length == 0) {
            sim->PowerCycle();
            continue;
        }
        vorn::fuzz::SimHarness_Frame(*sim, frame, length);
    }
    return 0;
}

// What the simulator's fuzz targets share: a fresh in-memory simulated dongle
// per input, and exchanges with it as a client makes them, checked against
// the limits of the socket protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/simulator.h"

namespace vorn::fuzz {

// A dongle of a kind with its state in memory; traced when asked, so that the
// trace decoder reads every message too.
std::unique_ptr<sim::Simulator> SimHarness_Create(bool driver, bool traced);

// One socket request frame (operation byte first) through the server's frame
// handler; aborts when a reply breaks the protocol's limits.
void SimHarness_Frame(sim::Simulator& sim, const std::uint8_t* frame, std::size_t size);

// An APDU as the client sends it over HID (output report of its size, then
// report 1 read back); the response bytes (data and status word) in *response.
bool SimHarness_Apdu(sim::Simulator& sim, const std::uint8_t* apdu, std::size_t length,
                     std::uint8_t (&response)[256], std::size_t* responseLength);

// VERIFY of the access code (over the dongle's own kind of transport), so that the card programs answer past their
// access check.
void SimHarness_Verify(sim::Simulator& sim);

} // namespace vorn::fuzz

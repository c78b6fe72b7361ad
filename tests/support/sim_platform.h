// A platform table that serves in-process simulated dongles, so that tests of
// the card layer, the dongle API and the pages run the whole stack over the
// simulator core without sockets. Each dongle is listed as a device of its
// kind with the path "sim:/vorn-sim-platform/<name>.hid" (or ".drv"); every
// open is one handle, and all handles of a dongle share its response
// register, as on a real device. Named locks are real in-process locks (no
// files); the clocks and random bytes are the real ones.
//
// Constructing a SimPlatform installs the table and clears the DeviceTable;
// destroying it restores the previous table.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sim/config.h"
#include "device/platform.h"
#include "sim/simulator.h"

namespace vorn::testing {

class SimPlatform {
public:
    SimPlatform();
    ~SimPlatform();
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    // Plugs in a new simulated dongle (by default the product's HID dongle,
    // state in memory). Throws std::runtime_error when the simulator refuses
    // the configuration or its state file.
    sim::Simulator& AddDongle(const sim::SimConfig& config = {});

    sim::Simulator& Dongle(std::size_t index = 0);
    std::size_t DongleCount() const { return dongles_.size(); }
    std::string PathOf(std::size_t index = 0) const;

    // Unplugging takes the dongle off the list and makes its open handles fail;
    // plugging it in again power-cycles it (verification, selection, timer and
    // LED are reset) and lists it again.
    void Unplug(std::size_t index = 0);
    void Plug(std::size_t index = 0);

    int OpenHandleCount() const;
    int HeldLockCount() const;

    static const PlatformOps kOps;

private:
    struct Entry;
    struct State;
    std::vector<std::unique_ptr<Entry>> dongles_;
    std::unique_ptr<State> state_;
    const PlatformOps* previous_ = nullptr;

    friend struct SimPlatformOps;
};

} // namespace vorn::testing

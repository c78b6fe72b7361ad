// One simulated dongle, transport-free: it takes feature reports and driver
// I/O controls as a real device does and keeps one response register, shared
// by every handle opened on it. The socket server and the in-process test
// platform both wrap this object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/card.h"
#include "sim/config.h"
#include "sim/device_requests.h"
#include "sim/dongle_state.h"
#include "sim/framing.h"
#include "sim/state_file.h"

namespace vorn::sim {

enum class FeatureRead { kDone, kNotReady, kFailed };

class Simulator {
public:
    // Loads the state file (or creates it with a new serial number and GUSN).
    // nullptr and *error when the file cannot be read, parsed or written, or
    // the configuration is not one the simulator can serve.
    static std::unique_ptr<Simulator> Create(const SimConfig& config, std::string* error,
                                             SimClock clock = SimClock::Real());
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // HID: an output feature report, report ID in byte 0. False when the
    // device refuses it.
    bool SetFeature(const std::uint8_t* report, std::size_t size);
    // HID: reads feature report reportId (only report 1 exists) into buffer;
    // *length the bytes delivered, at most capacity. Under the not-ready-block
    // fault the call itself blocks, as the device's read does.
    FeatureRead GetFeature(std::uint8_t reportId, std::uint8_t* buffer, std::size_t capacity,
                           std::size_t* length);
    // Driver: one I/O control. *returned the output bytes.
    bool IoControl(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
                   std::uint8_t* output, std::size_t capacity, std::size_t* returned);

    // Unplug and plug again: the card forgets its verification, selection and
    // timer, the LED goes off and the response register is cleared.
    void PowerCycle();

    // Where LED changes and traces go (a line each, without newline).
    void SetConsole(std::function<void(const std::string&)> sink);
    void SetTrace(std::function<void(const std::string&)> sink);

    const SimConfig& Config() const { return config_; }
    const DongleState& State() const { return state_; }
    const CardSession& Session() const { return session_; }
    LedState Led() const { return led_; }
    Bytes Atr() const;
    std::uint64_t MessagesReceived() const { return messages_; }
    // What loading the state file had to correct (a mode open to others), or empty.
    const std::string& StartNotice() const { return startNotice_; }

private:
    Simulator(const SimConfig& config, SimClock clock);

    // How a message arrived, described only when tracing: a report's ID and
    // size, or the name of the I/O control.
    struct Carrier {
        int reportId; // -1: an I/O control
        std::size_t reportSize;
        const char* name;
        std::string Text() const;
    };
    // One message to the device; false when it refuses it.
    bool Deliver(const DeviceMessage& message, const Carrier& via);
    void StoreResponse(Bytes response);
    bool Persist(const DongleState& state);

    SimConfig config_;
    SimClock clock_;
    DongleState state_;
    CardSession session_;
    LedState led_;
    StateFileLock stateLock_;

    // The response register.
    std::uint8_t response_[kMaxResponse] = {};
    std::size_t responseLength_ = 0;
    bool responsePending_ = false; // a driver read has not taken it yet
    std::uint32_t notReadyLeft_ = 0;
    std::uint32_t blockingNotReadyLeft_ = 0;

    std::uint64_t messages_ = 0;
    std::string startNotice_;
    std::uint64_t randomState_;
    std::function<void(const std::string&)> console_;
    std::function<void(const std::string&)> trace_;
    std::function<bool(const DongleState&)> persist_; // made once, not per APDU
};

} // namespace vorn::sim

// The simulator platform with a record of every card-program request that went
// out, decoded from the EXECUTE APDUs the stack sent.
#pragma once

#include <string>
#include <vector>

#include "dongle/vorn_dongle.h"
#include "support/sim_platform.h"

namespace vorn::testing {

struct SentRequest {
    std::string applet; // "ab03" etc.
    std::vector<std::uint8_t> bytes; // the whole request record
    std::uint8_t command() const { return bytes.at(0); }
    std::uint8_t param(std::size_t i) const { return bytes.at(6 + i); }
    std::uint8_t dataLength() const { return bytes.at(14); }
    std::vector<std::uint8_t> data() const { return {bytes.begin() + 15, bytes.end()}; }
};

class RecordingSim {
public:
    RecordingSim();
    ~RecordingSim();

    SimPlatform sim;
    std::vector<SentRequest> requests;  // card-program requests
    int verifies = 0;                   // VERIFY APDUs
    std::vector<std::uint8_t> deviceRequests; // wValue of each device request

    void Clear() {
        requests.clear();
        verifies = 0;
        deviceRequests.clear();
    }
    std::vector<std::uint8_t> Commands() const;

private:
    PlatformOps ops_;
};

// Refreshes the list and returns its first device (fails the test if none).
DongleDevice& FirstDongle();

} // namespace vorn::testing

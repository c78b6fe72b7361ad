// The pages over the whole stack and the in-process simulator: a record of
// every card-program request that went out (decoded from the EXECUTE APDUs),
// a way to make chosen requests fail on the link, and a fake page view.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "fake_page_view.h"
#include "sim/config.h"
#include "support/sim_platform.h"

namespace vorn::testing {

struct SentRequest {
    std::string applet;              // "ab03" etc.
    std::vector<std::uint8_t> bytes; // the request record
    std::uint8_t command() const { return bytes.at(0); }
    std::uint8_t param(std::size_t i) const { return bytes.at(6 + i); }
    std::uint16_t offset() const { return static_cast<std::uint16_t>(param(0) | param(1) << 8); }
    std::uint8_t dataLength() const { return bytes.at(14); }
    std::vector<std::uint8_t> data() const { return {bytes.begin() + 15, bytes.end()}; }
};

// Little-endian bytes of 32-bit words, as the pages and the dongle lay them out.
std::vector<std::uint8_t> LeBytes(std::initializer_list<std::uint32_t> words);
std::uint32_t LeWord(const std::vector<std::uint8_t>& bytes, std::size_t offset);

// Applet command codes the tests look for.
inline constexpr std::uint8_t kCmdWriteArea1 = 50;
inline constexpr std::uint8_t kCmdReadArea1 = 51;
inline constexpr std::uint8_t kCmdWriteArea2 = 52;
inline constexpr std::uint8_t kCmdReadArea2 = 53;
inline constexpr std::uint8_t kCmdGetArea2Size = 54;
inline constexpr std::uint8_t kCmdLockArea2 = 55;
inline constexpr std::uint8_t kCmdUnlockArea2 = 56;
inline constexpr std::uint8_t kCmdWriteRsaPrivate = 74;
inline constexpr std::uint8_t kCmdLockRsa = 76;
inline constexpr std::uint8_t kCmdUnlockRsa = 77;
inline constexpr std::uint8_t kCmdLockArea1 = 78;
inline constexpr std::uint8_t kCmdUnlockArea1 = 79;

class PageStack : public ::testing::Test {
protected:
    PageStack();
    ~PageStack() override;

    // Plugs in a simulated dongle of the product.
    sim::Simulator& AddDongle(const sim::SimConfig& config = {});
    sim::Simulator& Dongle() { return sim.Dongle(0); }

    std::vector<SentRequest> RequestsOf(std::uint8_t command) const;
    std::vector<std::uint8_t> Commands() const;
    void ClearRecord() { requests.clear(); }

    // The texts of the messages shown since the last call.
    std::vector<std::string> Messages() { return view.TakeMessages(); }
    // The same with the kind of each box.
    std::vector<std::pair<std::string, MessageKind>> Boxes() {
        std::vector<std::pair<std::string, MessageKind>> out;
        for (const ShownMessage& m : view.messages) out.emplace_back(m.text, m.kind);
        view.messages.clear();
        return out;
    }

public:
    SimPlatform sim;
    std::vector<SentRequest> requests;
    // A request for which this returns true fails on the link instead of going out.
    std::function<bool(const SentRequest&)> failWhen;
    // A request for which this returns true goes out with a wrong access value,
    // which the card program refuses.
    std::function<bool(const SentRequest&)> spoilWhen;
    // Runs before every listing of attached devices, with the kind listed.
    std::function<void(std::int32_t kind)> beforeListing;
    FakePageView view;

private:
    PlatformOps ops_;
};

} // namespace vorn::testing

// A scripted card behind a fake device: answers device request 2 with its
// answer to reset, other device requests from a table, and APDUs from rules
// matched by prefix. Unscripted APDUs get 6D 00 (instruction not supported),
// so a test sees any command it did not expect.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/card_info.h"
#include "support/fake_platform.h"

namespace vorn::testing {

// An answer to reset without interface bytes and with `historical` historical
// bytes: h[1..2] carry the version word, h[7..] the product name.
Bytes MakeAtr(std::uint16_t versionWord, const std::string& productName = "VORNTEST",
              std::size_t historical = 15);

Bytes Concat(const Bytes& a, const Bytes& b);
Bytes Ok(const Bytes& data = {}); // data followed by 90 00

class ScriptedCard {
public:
    std::optional<Bytes> atr;                          // nothing: the request fails
    std::map<std::uint16_t, std::optional<Bytes>> deviceAnswers; // by wValue; default empty

    // Every APDU that begins with prefix gets response (nothing: the link fails).
    // A later rule wins over an earlier one with a matching prefix.
    void On(const Bytes& prefix, std::optional<Bytes> response);
    // The next APDU that begins with prefix gets response; used before On rules.
    void Once(const Bytes& prefix, std::optional<Bytes> response);
    // Answers both state queries (GET DATA 06 and 07) with the raw state byte.
    void SetState(std::uint8_t raw);

    std::optional<Bytes> Answer(const FakeMessage& message);

private:
    struct Rule {
        Bytes prefix;
        std::optional<Bytes> response;
    };
    std::deque<Rule> once_;
    std::vector<Rule> rules_;
};

// The APDUs every test sees most: state queries, selects and verify.
inline const Bytes kStateQuery = {0x80, 0xCA, 0x07, 0x00, 0x01, 0x00};
inline const Bytes kStateQueryFirst = {0x80, 0xCA, 0x06, 0x00, 0x01, 0x00};
inline const Bytes kSelectMf = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
inline const Bytes kSelectWorkDf = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x01};
inline const Bytes kVerifiedQuery = {0x80, 0xCA, 0x00, 0x00, 0x01};

inline constexpr char kCardPath[] = "sim:/run/vorn-sim/card0.hid";

// One card on one fake device, enumerated into `info`.
class CardTest : public ::testing::Test {
protected:
    std::optional<FakePlatform> platform{std::in_place};
    ScriptedCard card;
    FakeDevice* device = nullptr;
    CardInfo info{};

    // Attaches the card and enumerates it (no session yet).
    void Attach(std::uint16_t versionWord, std::int32_t kind = kDeviceHid);
    // Attaches, enumerates and opens a session; forgets the traffic so far.
    void OpenCard(std::uint16_t versionWord, std::int32_t kind = kDeviceHid);

    // The APDUs the device received since the last Forget, in order.
    std::vector<Bytes> SentApdus() const;
    // The device requests received since the last Forget.
    std::vector<FakeMessage> SentRequests() const;
    void Forget() { device->received.clear(); }
    // A new machine and a new card, for tables whose rows need one each.
    void Restart();
};

std::string Hex(const Bytes& bytes);
std::string Hex(const std::vector<Bytes>& list);

} // namespace vorn::testing

/*
 * Implements the scripted card and the fixture that puts it behind a fake device. A message
 * reaches ScriptedCard::Answer through the device's responder, which serves device requests from
 * atr and a table and APDUs from the Once and On rules. The fixture reads the recorded messages
 * back, split into APDUs and device requests, and Hex makes them comparable as text.
 */
#include "scripted_card.h"

#include <algorithm>
#include <cstdio>

#include "card/card_session.h"

namespace vorn::testing {

// The count sits in the low four bits of the second byte, so historical must not exceed 15. Seven
// fixed bytes come first: 15 leaves eight for the name, 10 leaves three.
Bytes MakeAtr(std::uint16_t versionWord, const std::string& productName, std::size_t historical) {
    Bytes atr = {0x3B, static_cast<std::uint8_t>(historical & 0x0F)};
    Bytes h = {0x80, static_cast<std::uint8_t>(versionWord >> 8), static_cast<std::uint8_t>(versionWord & 0xFF),
               0x11, 0x22, 0x33, 0x44};
    for (std::size_t i = 0; h.size() < historical; ++i) {
        h.push_back(i < productName.size() ? static_cast<std::uint8_t>(productName[i]) : 0x20);
    }
    // Only matters below seven, where the fixed bytes are cut off.
    h.resize(historical);
    atr.insert(atr.end(), h.begin(), h.end());
    return atr;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes Ok(const Bytes& data) { return Concat(data, {0x90, 0x00}); }

void ScriptedCard::On(const Bytes& prefix, std::optional<Bytes> response) {
    rules_.push_back({prefix, std::move(response)});
}

void ScriptedCard::Once(const Bytes& prefix, std::optional<Bytes> response) {
    once_.push_back({prefix, std::move(response)});
}

void ScriptedCard::SetState(std::uint8_t raw) {
    On(kStateQuery, Ok({raw}));
    On(kStateQueryFirst, Ok({raw}));
}

namespace {
bool StartsWith(const Bytes& data, const Bytes& prefix) {
    // The size check must come first, or the comparison would read past a short message.
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}
} // namespace

std::optional<Bytes> ScriptedCard::Answer(const FakeMessage& message) {
    if (message.deviceRequest) {
        if (message.requestValue == 2) return atr;
        auto found = deviceAnswers.find(message.requestValue);
        // An unscripted request succeeds with no data; only an entry without a value makes it
        // fail.
        return found == deviceAnswers.end() ? std::optional<Bytes>(Bytes{}) : found->second;
    }
    // Searched from the front, so several Once rules for one prefix answer in the order they were
    // added.
    for (auto it = once_.begin(); it != once_.end(); ++it) {
        if (StartsWith(message.data, it->prefix)) {
            // Copied out before the erase, which destroys the rule.
            std::optional<Bytes> response = it->response;
            once_.erase(it);
            return response;
        }
    }
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (StartsWith(message.data, it->prefix)) return it->response;
    }
    return Bytes{0x6D, 0x00};
}

void CardTest::Attach(std::uint16_t versionWord, std::int32_t kind) {
    device = &platform->AddDevice(kind, kCardPath);
    // Looks at the card when a message arrives, so rules added later take effect. It must be in
    // place before Card_Enumerate, which reads the answer to reset.
    device->responder = [this](const FakeMessage& message) { return card.Answer(message); };
    card.atr = MakeAtr(versionWord);
    std::uint32_t size = sizeof info;
    ASSERT_EQ(Card_Enumerate(&info, &size), 0);
    ASSERT_EQ(size, sizeof info);
}

void CardTest::OpenCard(std::uint16_t versionWord, std::int32_t kind) {
    Attach(versionWord, kind);
    ASSERT_EQ(Card_Open(&info), 0);
    Forget();
}

void CardTest::Restart() {
    platform.reset();
    platform.emplace();
    card = ScriptedCard{};
    // The pointer belonged to the old platform; call Attach or OpenCard before using the device
    // again.
    device = nullptr;
    info = CardInfo{};
}

std::vector<Bytes> CardTest::SentApdus() const {
    std::vector<Bytes> out;
    for (const FakeMessage& m : device->received) {
        if (!m.deviceRequest) out.push_back(m.data);
    }
    return out;
}

std::vector<FakeMessage> CardTest::SentRequests() const {
    std::vector<FakeMessage> out;
    for (const FakeMessage& m : device->received) {
        if (m.deviceRequest) out.push_back(m);
    }
    return out;
}

std::string Hex(const Bytes& bytes) {
    std::string out;
    char digits[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", b);
        out += digits;
    }
    // Removes the trailing space; pop_back on an empty string would be undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

std::string Hex(const std::vector<Bytes>& list) {
    std::string out;
    // The brackets keep command boundaries visible, so the same bytes split differently do not
    // compare equal.
    for (const Bytes& b : list) out += "[" + Hex(b) + "] ";
    return out;
}

} // namespace vorn::testing

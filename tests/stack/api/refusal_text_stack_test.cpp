// The texts of the refusals a dongle really answers: each failing call over
// the whole stack and an in-process simulated dongle gets the API code the
// dongle's answer maps to, and that code's text names the cause a user has
// to act on.
#include <vorn/vorn1.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/sim_platform.h"

namespace {

struct Refusal {
    const char* what;
    std::function<int(vorn_dongle*, const vorn_settings&)> call;
    std::int16_t apiCode;
    const char* textPart;
};

TEST(ApiRefusalText, EachRefusalOfTheDongleNamesItsCause) {
    std::uint8_t out[VORN_MAX_RESPONSE_DATA];
    const Refusal table[] = {
        {"public key of an empty key pair",
         [&](vorn_dongle* d, const vorn_settings&) {
             std::size_t length = 0;
             return vorn_get_rsa_public_key(d, 1, out, &length);
         },
         -205, "holds no complete key pair"},
        {"decryption with an empty key pair",
         [&](vorn_dongle* d, const vorn_settings&) {
             const std::uint8_t cipher[VORN_RSA_BYTES] = {1};
             std::int16_t length = sizeof out;
             return vorn_rsa_decrypt(d, 2, cipher, VORN_RSA_BYTES, out, &length);
         },
         -205, "holds no complete key pair"},
        {"unlock of data area 2 with another lock code",
         [&](vorn_dongle* d, const vorn_settings& s) {
             if (vorn_lock_memory(d, VORN_AREA_TWO, 1, s.area2_lock_code) != 1) return -1;
             return vorn_lock_memory(d, VORN_AREA_TWO, 0, s.area2_lock_code ^ 1u);
         },
         -4, "lock code differs"},
        {"TDES decryption of a part block",
         [&](vorn_dongle* d, const vorn_settings& s) {
             const std::uint8_t input[7] = {};
             std::int16_t length = 0;
             return vorn_tdes(d, VORN_TDES_DECRYPT, s.tdes_iv, input, sizeof input, out, &length);
         },
         -208, "not whole 8-byte blocks"},
        {"write into a locked data area",
         [&](vorn_dongle* d, const vorn_settings& s) {
             if (vorn_lock_memory(d, VORN_AREA_ONE, 1, s.area1_lock_code) != 1) return -1;
             const std::uint8_t byte = 7;
             return vorn_write_memory(d, VORN_AREA_ONE, 0, 1, &byte);
         },
         VORN_ERR_LOCKED, "is locked"},
        {"write of more bytes than one request carries",
         [&](vorn_dongle* d, const vorn_settings&) {
             const std::uint8_t bytes[VORN_MAX_REQUEST_DATA + 1] = {};
             return vorn_write_memory(d, VORN_AREA_TWO, 0, sizeof bytes, bytes);
         },
         -51, "a bad argument"},
    };
    vorn_settings settings{};
    vorn_get_settings(&settings);
    for (const Refusal& row : table) {
        SCOPED_TRACE(row.what);
        vorn::testing::SimPlatform sim; // a new dongle for each case
        sim.AddDongle();
        vorn_dongle* dongle = vorn_first_dongle();
        ASSERT_NE(dongle, nullptr);
        EXPECT_EQ(row.call(dongle, settings), 0);
        EXPECT_EQ(vorn_dongle_last_error(dongle), row.apiCode);
        const std::string text = vorn_error_text(vorn_dongle_last_error(dongle));
        EXPECT_NE(text.find(row.textPart), std::string::npos) << text;
        vorn_clear_list();
    }
}

} // namespace

// The texts of the refusals a dongle really answers: each failing call over
// the whole stack and an in-process simulated dongle gets the API code the
// dongle's answer maps to, and that code's text names the cause a user has
// to act on.
#include <vorn/vorn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/sim_platform.h"

namespace {

// A row holds a call that is expected to fail on an open device, the code it must return, and a
// piece of the text that vorn_strerror must give for that code.
struct Refusal {
    const char* what;
    std::function<int(vorn_dev*)> call;
    int apiCode;
    const char* textPart;
};

TEST(ApiRefusalText, EachRefusalOfTheDongleNamesItsCause) {
    // Shared output buffer for the rows that decrypt. The lambdas capture it by reference, which
    // holds because they run only inside this test.
    std::uint8_t out[256];
    const Refusal table[] = {
        {"decryption with an empty key pair",
         [&](vorn_dev* d) {
             const std::uint8_t cipher[VORN_RSA_BYTES] = {1};
             std::size_t length = sizeof out;
             return vorn_dev_rsa_decrypt(d, 3, cipher, VORN_RSA_BYTES, out, &length);
         },
         VORN_ERR_EMPTY, "holds no key"},
        {"unlock of data area 2 with another lock code",
         [&](vorn_dev* d) {
             // Locks through the device under test, then opens the same path with a context whose
             // profile has another lock code and tries to unlock there. Each step runs only if the
             // one before succeeded, so the result is that of the first failing step. The cleanup
             // runs on every path, which is why second starts as null.
             vorn_profile* other = vorn_profile_new();
             vorn_profile_set(other, VORN_PROFILE_AREA2_LOCK_CODE, "0x1");
             vorn_ctx* ctx = vorn_ctx_new(other);
             vorn_dev* second = nullptr;
             int result = vorn_dev_area_lock(d, VORN_AREA_2, 1);
             if (result == VORN_OK) result = vorn_dev_open(ctx, vorn_dev_path(d), &second);
             if (result == VORN_OK) result = vorn_dev_area_lock(second, VORN_AREA_2, 0);
             vorn_dev_close(&second);
             vorn_ctx_free(&ctx);
             vorn_profile_free(&other);
             return result;
         },
         -4, "lock code differs"},
        {"TDES decryption of a part block",
         [&](vorn_dev* d) {
             const std::uint8_t input[8] = {};
             std::size_t length = sizeof out;
             return vorn_dev_tdes_decrypt(d, nullptr, input, sizeof input, out, &length);
         },
         -208, "its padding is wrong"},
        {"write into a locked data area",
         [&](vorn_dev* d) {
             // Returning early keeps the write from being judged on an area that was never locked.
             if (vorn_dev_area_lock(d, VORN_AREA_1, 1) != VORN_OK) return -1;
             const std::uint8_t byte = 7;
             return vorn_dev_area_write(d, VORN_AREA_1, 0, &byte, 1);
         },
         VORN_ERR_LOCKED, "is locked"},
    };
    for (const Refusal& row : table) {
        SCOPED_TRACE(row.what);
        // Declared before the context and the device, and so destroyed after both are closed.
        // State such as a locked area can't carry over into the next row.
        vorn::testing::SimPlatform sim; // a new dongle for each case
        sim.AddDongle();
        vorn_ctx* ctx = vorn_ctx_new(nullptr);
        vorn_dev* dev = nullptr;
        ASSERT_EQ(vorn_dev_open(ctx, nullptr, &dev), VORN_OK);
        const int code = row.call(dev);
        // EXPECT rather than ASSERT, so a wrong code still gets its text checked and the handles
        // are still closed.
        EXPECT_EQ(code, row.apiCode);
        const std::string text = vorn_strerror(code);
        EXPECT_NE(text.find(row.textPart), std::string::npos) << text;
        vorn_dev_close(&dev);
        vorn_ctx_free(&ctx);
    }
}

} // namespace

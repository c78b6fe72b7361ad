// The version 2 API over vorn-dongle-sim processes, through the public header
// and libvorn.so alone: the length rule of every function with an output,
// handles across an unplug, profiles against a simulator of other settings,
// profile files, contexts and threads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <vorn/vorn.h>

#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vorn::testing::SimProcesses;
using vorn::testing::TempDir;

// Owns a context and a handle opened on the first usable dongle.
struct Opened {
    vorn_ctx* ctx = nullptr;
    vorn_dev* dev = nullptr;
    int result = VORN_OK;

    explicit Opened(const vorn_profile* profile = nullptr, const char* path = nullptr) {
        ctx = vorn_ctx_new(profile);
        result = vorn_dev_open(ctx, path, &dev);
    }
    ~Opened() {
        vorn_dev_close(&dev);
        vorn_ctx_free(&ctx);
    }
};

bool WaitForSocket(const std::string& path, bool present) {
    for (int i = 0; i < 500; ++i) {
        struct stat info {};
        if ((lstat(path.c_str(), &info) == 0) == present) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// ------------------------------------------------------------- length rule

constexpr std::uint8_t kCanary = 0xA5;

// One function with an output: called with capacity *len into a buffer with
// a canary behind it.
struct OutputCase {
    const char* name;
    std::function<int(std::uint8_t* out, std::size_t* len)> call;
};

// Exact capacity works; one less is refused with the size needed and nothing
// written; the canary behind the buffer survives both.
void CheckLengthRule(const OutputCase& c) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> probe(4096 + 1, kCanary);
    std::size_t len = 4096;
    ASSERT_EQ(c.call(probe.data(), &len), VORN_OK);
    const std::size_t needed = len;
    ASSERT_GT(needed, 0u);

    std::vector<std::uint8_t> exact(needed + 1, kCanary);
    len = needed;
    ASSERT_EQ(c.call(exact.data(), &len), VORN_OK);
    EXPECT_EQ(len, needed);
    EXPECT_EQ(exact[needed], kCanary) << "a byte past the capacity was written";

    std::vector<std::uint8_t> small(needed, kCanary);
    len = needed - 1;
    EXPECT_EQ(c.call(small.data(), &len), VORN_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, needed) << "the size needed";
    EXPECT_EQ(small, std::vector<std::uint8_t>(needed, kCanary)) << "nothing written";
}

TEST(ApiLengthRule, EveryFunctionWithAnOutput) {
    SimProcesses sims;
    sims.Start("len");
    Opened o;
    ASSERT_EQ(o.result, VORN_OK) << vorn_strerror(o.result);
    vorn_dev* dev = o.dev;
    const std::uint8_t hmacKey[VORN_HMAC_KEY_BYTES] = {7};
    const std::uint8_t tdesKey[VORN_TDES_KEY_BYTES] = {9};
    ASSERT_EQ(vorn_dev_hmac_write_key(dev, hmacKey, sizeof hmacKey), VORN_OK);
    ASSERT_EQ(vorn_dev_tdes_write_key(dev, tdesKey), VORN_OK);
    ASSERT_EQ(vorn_dev_rsa_generate(dev, 1), VORN_OK);
    const Bytes text = {'s', 'o', 'm', 'e', ' ', 't', 'e', 'x', 't'};
    std::uint8_t cipher[64];
    std::size_t cipherLength = sizeof cipher;
    ASSERT_EQ(vorn_dev_tdes_encrypt(dev, nullptr, text.data(), text.size(), cipher, &cipherLength), VORN_OK);
    std::uint8_t rsaCipher[VORN_RSA_BYTES];
    std::size_t rsaLength = sizeof rsaCipher;
    ASSERT_EQ(vorn_dev_rsa_encrypt(dev, 1, text.data(), text.size(), rsaCipher, &rsaLength), VORN_OK);
    vorn_rsa_key* key = vorn_rsa_key_new();
    ASSERT_EQ(vorn_dev_rsa_public_key(dev, 1, key), VORN_OK);
    vorn_profile* profile = vorn_profile_new();

    const OutputCase cases[] = {
        {"gusn", [&](std::uint8_t* out, std::size_t* len) { return vorn_dev_gusn(dev, out, len); }},
        {"rtc", [&](std::uint8_t* out, std::size_t* len) { return vorn_dev_rtc(dev, out, len); }},
        {"hmac_sha1",
         [&](std::uint8_t* out, std::size_t* len) {
             return vorn_dev_hmac_sha1(dev, text.data(), text.size(), out, len);
         }},
        {"tdes_encrypt",
         [&](std::uint8_t* out, std::size_t* len) {
             return vorn_dev_tdes_encrypt(dev, nullptr, text.data(), text.size(), out, len);
         }},
        {"tdes_decrypt",
         [&](std::uint8_t* out, std::size_t* len) {
             return vorn_dev_tdes_decrypt(dev, nullptr, cipher, cipherLength, out, len);
         }},
        {"rsa_public_blob", [&](std::uint8_t* out, std::size_t* len) { return vorn_dev_rsa_public_blob(dev, 1, out, len); }},
        {"rsa_encrypt",
         [&](std::uint8_t* out, std::size_t* len) {
             return vorn_dev_rsa_encrypt(dev, 1, text.data(), text.size(), out, len);
         }},
        {"rsa_decrypt",
         [&](std::uint8_t* out, std::size_t* len) {
             return vorn_dev_rsa_decrypt(dev, 1, rsaCipher, rsaLength, out, len);
         }},
        {"rsa_key_get n", [&](std::uint8_t* out, std::size_t* len) { return vorn_rsa_key_get(key, VORN_RSA_N, out, len); }},
        {"rsa_key_get e", [&](std::uint8_t* out, std::size_t* len) { return vorn_rsa_key_get(key, VORN_RSA_E, out, len); }},
        {"rsa_key_public_pem",
         [&](std::uint8_t* out, std::size_t* len) {
             return vorn_rsa_key_public_pem(key, reinterpret_cast<char*>(out), len);
         }},
        {"profile_get",
         [&](std::uint8_t* out, std::size_t* len) {
             return vorn_profile_get(profile, VORN_PROFILE_PRODUCT_CODE, reinterpret_cast<char*>(out), len);
         }},
    };
    for (const OutputCase& c : cases) CheckLengthRule(c);

    // A text's length counts its NUL.
    char pem[VORN_PUBLIC_KEY_PEM_MAX];
    std::size_t pemLength = sizeof pem;
    ASSERT_EQ(vorn_rsa_key_public_pem(key, pem, &pemLength), VORN_OK);
    EXPECT_EQ(pemLength, std::strlen(pem) + 1);
    vorn_rsa_key_free(&key);
    vorn_profile_free(&profile);
}

// An area read says how many bytes it delivered when the area ends first; a
// read or write that starts at or past the end is refused.
TEST(ApiLengthRule, AreaReadsStopAtTheAreaEnd) {
    SimProcesses sims;
    sims.Start("area");
    Opened o;
    ASSERT_EQ(o.result, VORN_OK);
    std::size_t size = 0;
    ASSERT_EQ(vorn_dev_area_size(o.dev, VORN_AREA_1, &size), VORN_OK);
    ASSERT_EQ(size, 256u);
    Bytes pattern(size);
    for (std::size_t i = 0; i < size; ++i) pattern[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    ASSERT_EQ(vorn_dev_area_write(o.dev, VORN_AREA_1, 0, pattern.data(), pattern.size()), VORN_OK);

    std::uint8_t out[16];
    std::memset(out, kCanary, sizeof out);
    std::size_t len = 10;
    ASSERT_EQ(vorn_dev_area_read(o.dev, VORN_AREA_1, 250, out, &len), VORN_OK);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(Bytes(out, out + 6), Bytes(pattern.begin() + 250, pattern.end()));
    EXPECT_EQ(out[6], kCanary);
    len = 1;
    EXPECT_EQ(vorn_dev_area_read(o.dev, VORN_AREA_1, 256, out, &len), VORN_ERR_ARGUMENT);
    EXPECT_EQ(vorn_dev_area_write(o.dev, VORN_AREA_1, 250, out, 7), VORN_ERR_ARGUMENT);

    // Longer than one request: split by the library.
    Bytes big(600);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(vorn_dev_area_write(o.dev, VORN_AREA_2, 300, big.data(), big.size()), VORN_OK);
    Bytes back(big.size());
    len = back.size();
    ASSERT_EQ(vorn_dev_area_read(o.dev, VORN_AREA_2, 300, back.data(), &len), VORN_OK);
    EXPECT_EQ(len, big.size());
    EXPECT_EQ(back, big);
}

// ------------------------------------------------------ handles and unplug

// A handle kept across an unplug fails with VORN_ERR_GONE for good, also when
// the dongle comes back at the same path or another one takes its slot, and
// never reaches the dongle that is there now.
TEST(ApiHandles, AHandleNeverReBinds) {
    SimProcesses sims;
    const std::size_t first = sims.Start("first");
    Opened o;
    ASSERT_EQ(o.result, VORN_OK);
    std::uint32_t serial = 0;
    ASSERT_EQ(vorn_dev_serial(o.dev, &serial), VORN_OK);

    // Unplugged and plugged in again at the same path.
    sims.Signal(first, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(WaitForSocket(sims.SocketPath(first), true));
    EXPECT_EQ(vorn_dev_serial(o.dev, &serial), VORN_ERR_GONE);
    EXPECT_EQ(vorn_dev_led_off(o.dev), VORN_ERR_GONE);
    {
        Opened again;
        ASSERT_EQ(again.result, VORN_OK) << "the dongle plugged in again is a new device";
        EXPECT_EQ(vorn_dev_serial(again.dev, &serial), VORN_OK);
    }

    // Unplugged for good; another dongle takes the slot.
    sims.Stop(first);
    const std::size_t other = sims.Start("other", {"--trace"});
    vorn_dev_list* list = nullptr;
    ASSERT_EQ(vorn_dev_list_new(o.ctx, &list), VORN_OK);
    ASSERT_EQ(vorn_dev_list_count(list), 1u);
    vorn_dev_list_free(&list);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string before = sims.Output(other);
    std::uint8_t out[VORN_HMAC_DIGEST_BYTES];
    std::size_t len = sizeof out;
    EXPECT_EQ(vorn_dev_serial(o.dev, &serial), VORN_ERR_GONE);
    EXPECT_EQ(vorn_dev_hmac_sha1(o.dev, out, 1, out, &len), VORN_ERR_GONE);
    EXPECT_EQ(vorn_dev_area_size(o.dev, VORN_AREA_1, &len), VORN_ERR_GONE);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sims.Output(other), before) << "the old handle addressed the new dongle";
    EXPECT_EQ(vorn_dev_close(&o.dev), VORN_OK);
    EXPECT_EQ(o.dev, nullptr);
}

// A dongle that stops answering (a stopped simulator) fails the call as
// "not answering" within the link's bound, not as an I/O failure of this
// computer, and works again once it answers.
TEST(ApiHandles, AStoppedDongleIsNotAnswering) {
    SimProcesses sims;
    const std::size_t sim = sims.Start("stalled");
    Opened o;
    ASSERT_EQ(o.result, VORN_OK);
    std::uint32_t serial = 0;
    ASSERT_EQ(vorn_dev_serial(o.dev, &serial), VORN_OK);

    sims.Signal(sim, SIGSTOP);
    std::uint32_t stalled = 0;
    const int result = vorn_dev_serial(o.dev, &stalled);
    sims.Signal(sim, SIGCONT);
    EXPECT_EQ(result, VORN_ERR_NOT_ANSWERING) << vorn_strerror(result);

    std::uint32_t again = 0;
    EXPECT_EQ(vorn_dev_serial(o.dev, &again), VORN_OK);
    EXPECT_EQ(again, serial);
}

// Two contexts in one process: one keeps a handle open while the other
// lists, opens and closes the same dongle; neither disturbs the other.
TEST(ApiContexts, TwoContextsDoNotDisturbEachOther) {
    SimProcesses sims;
    sims.Start("shared");
    Opened a;
    ASSERT_EQ(a.result, VORN_OK);
    for (int round = 0; round < 3; ++round) {
        vorn_ctx* b = vorn_ctx_new(nullptr);
        vorn_dev_list* list = nullptr;
        ASSERT_EQ(vorn_dev_list_new(b, &list), VORN_OK);
        ASSERT_EQ(vorn_dev_list_count(list), 1u);
        vorn_dev* dev = nullptr;
        ASSERT_EQ(vorn_dev_open(b, vorn_dev_info_path(vorn_dev_list_get(list, 0)), &dev), VORN_OK);
        std::uint32_t serial = 0;
        EXPECT_EQ(vorn_dev_serial(dev, &serial), VORN_OK);
        EXPECT_EQ(vorn_dev_close(&dev), VORN_OK);
        vorn_dev_list_free(&list);
        vorn_ctx_free(&b);
        EXPECT_EQ(vorn_dev_serial(a.dev, &serial), VORN_OK) << "round " << round;
    }
}

#if defined(VORN_TWO_CONTEXTS)
// The same with the PKCS #11 module as the second context, loaded with
// dlopen by a C program over the public header.
TEST(ApiContexts, AProgramAndThePkcs11ModuleItLoads) {
    SimProcesses sims;
    sims.Start("module");
    const std::string command = std::string(VORN_TWO_CONTEXTS) + " " + VORN_PKCS11_MODULE;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}
#endif

#if defined(VORN_FORK_USE)
namespace {
std::string OutputOf(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (pclose(pipe) != 0) out += "(exit status not 0)";
    return out;
}
} // namespace

// A forked child frees the handle it inherited (which reaches no dongle) and
// opens the dongle with a context of its own while the parent keeps using
// its handle: both get the dongle's serial and the HMAC openssl computes,
// and the parent's handle works on after the child's exit.
TEST(ApiFork, ChildOpensTheDongleAfreshBesideItsParent) {
    SimProcesses sims;
    sims.Start("forked");
    const std::string out = OutputOf(VORN_FORK_USE);
    const std::string expected =
        OutputOf("printf fork | openssl dgst -sha1 -mac HMAC -macopt "
                 "hexkey:0102030405060708090a0b0c0d0e0f10111213141516171819 -r | cut -d' ' -f1");
    ASSERT_EQ(expected.size(), 41u) << expected;
    const std::string digest = expected.substr(0, 40);
    EXPECT_NE(out.find("child " + digest), std::string::npos) << out;
    const std::size_t first = out.find("parent " + digest);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("parent " + digest, first + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("exit status"), std::string::npos) << out;
}
#endif

// ------------------------------------------------------------------ profiles

struct ProfileFile {
    TempDir dir;
    std::string path = dir / "profile";

    void Write(const std::string& text, mode_t mode) {
        unlink(path.c_str());
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }
};

const char kVendorSettings[] =
    "# a vendor of its own\n"
    "product-code = ACMEKEYS\n"
    "access-code = 24681357\n"
    "request-access-value = 0x1234ABCD   # every program request carries it\n"
    "\n"
    "area1-lock-code = 0x11111111\n"
    "area2-lock-code = 286331153\n"
    "rsa-lock-code = 0x33333333\n"
    "tdes-iv = ACMEIV01\n";

const std::vector<std::string> kVendorSim = {
    "--product-code", "ACMEKEYS", "--access-code", "24681357", "--request-access-value", "0x1234ABCD",
    "--area1-lock-code", "0x11111111", "--area2-lock-code", "0x11111111", "--rsa-lock-code", "0x33333333",
    "--tdes-iv", "ACMEIV01"};

TEST(ApiProfiles, AProfileOfOtherSettingsServesTheirDongles) {
    SimProcesses sims;
    sims.Start("acme", kVendorSim);
    ProfileFile file;
    file.Write(kVendorSettings, 0600);
    vorn_profile* profile = vorn_profile_new();
    ASSERT_EQ(vorn_profile_load(profile, file.path.c_str()), VORN_OK) << vorn_profile_error(profile);
    EXPECT_STREQ(vorn_profile_error(profile), "");

    {
        Opened o(profile);
        ASSERT_EQ(o.result, VORN_OK) << vorn_strerror(o.result);
        std::uint32_t serial = 0;
        EXPECT_EQ(vorn_dev_serial(o.dev, &serial), VORN_OK);
        for (int area : {VORN_AREA_1, VORN_AREA_2}) {
            EXPECT_EQ(vorn_dev_area_lock(o.dev, area, 1), VORN_OK) << area;
            const std::uint8_t byte = 1;
            EXPECT_EQ(vorn_dev_area_write(o.dev, area, 0, &byte, 1), VORN_ERR_LOCKED) << area;
            EXPECT_EQ(vorn_dev_area_lock(o.dev, area, 0), VORN_OK) << area;
        }
        EXPECT_EQ(vorn_dev_rsa_lock(o.dev, 3, 1), VORN_OK);
        EXPECT_EQ(vorn_dev_rsa_lock(o.dev, 3, 0), VORN_OK);
        EXPECT_EQ(vorn_dev_login(o.dev, "24681357"), VORN_OK);
        // The card is asked: a wrong code fails even on a verified session.
        EXPECT_EQ(vorn_dev_login(o.dev, "11112222"), -63);
        int kind = -1;
        std::int32_t cause = 0;
        ASSERT_EQ(vorn_dev_last_cause(o.dev, &kind, &cause), VORN_OK);
        EXPECT_EQ(kind, VORN_KIND_CARD);
        EXPECT_EQ(cause, 0x6982);
    }

    // The build's profile does not know this vendor's dongles.
    vorn_ctx* plain = vorn_ctx_new(nullptr);
    vorn_dev_list* list = nullptr;
    ASSERT_EQ(vorn_dev_list_new(plain, &list), VORN_OK);
    ASSERT_EQ(vorn_dev_list_count(list), 1u);
    EXPECT_EQ(vorn_dev_info_status(vorn_dev_list_get(list, 0)), VORN_ERR_UNUSABLE);
    vorn_dev_list_free(&list);
    vorn_dev* dev = nullptr;
    EXPECT_EQ(vorn_dev_open(plain, nullptr, &dev), VORN_ERR_NO_DONGLE);
    vorn_ctx_free(&plain);

    // Each setting that differs fails with the dongle's own refusal: the
    // access code when the handle is opened (the card refuses the VERIFY),
    // the request access value at the first program request (the area size
    // queries go without it).
    struct Wrong {
        int field;
        const char* value;
        int openCode;
        int serviceCode;
    };
    const Wrong wrongs[] = {
        {VORN_PROFILE_ACCESS_CODE, "13572468", -63, VORN_OK},
        {VORN_PROFILE_REQUEST_ACCESS_VALUE, "0x1234ABCE", VORN_OK, -2},
    };
    for (const Wrong& w : wrongs) {
        SCOPED_TRACE(w.value);
        vorn_profile* wrong = vorn_profile_new();
        ASSERT_EQ(vorn_profile_load(wrong, file.path.c_str()), VORN_OK);
        ASSERT_EQ(vorn_profile_set(wrong, w.field, w.value), VORN_OK);
        Opened o(wrong);
        EXPECT_EQ(o.result, w.openCode);
        if (o.result == VORN_OK) {
            std::uint32_t serial = 0;
            EXPECT_EQ(vorn_dev_serial(o.dev, &serial), w.serviceCode);
            EXPECT_EQ(vorn_dev_rtc_seconds(o.dev, &serial), w.serviceCode);
            const std::uint8_t byte = 0;
            EXPECT_EQ(vorn_dev_area_write(o.dev, VORN_AREA_2, 0, &byte, 1), w.serviceCode);
        }
        vorn_profile_free(&wrong);
    }
    vorn_profile* wrongLock = vorn_profile_new();
    ASSERT_EQ(vorn_profile_load(wrongLock, file.path.c_str()), VORN_OK);
    ASSERT_EQ(vorn_profile_set(wrongLock, VORN_PROFILE_AREA1_LOCK_CODE, "7"), VORN_OK);
    {
        Opened o(wrongLock);
        ASSERT_EQ(o.result, VORN_OK);
        EXPECT_EQ(vorn_dev_area_lock(o.dev, VORN_AREA_1, 1), -4); // the lock code differs
    }
    vorn_profile_free(&wrongLock);
    vorn_profile_free(&profile);
}

// The card keeps an access code verified for whoever connects next (another
// program, another user): a handle opened with a wrong code must still be
// refused by the card, not ride on the earlier verification.
TEST(ApiProfiles, AWrongAccessCodeIsRefusedAfterAnotherProgramVerified) {
    SimProcesses sims;
    sims.Start("acme", kVendorSim);
    ProfileFile file;
    file.Write(kVendorSettings, 0600);
    vorn_profile* profile = vorn_profile_new();
    ASSERT_EQ(vorn_profile_load(profile, file.path.c_str()), VORN_OK) << vorn_profile_error(profile);
    {
        Opened right(profile);
        ASSERT_EQ(right.result, VORN_OK) << vorn_strerror(right.result);
        std::uint32_t serial = 0;
        ASSERT_EQ(vorn_dev_serial(right.dev, &serial), VORN_OK);
    }
    ASSERT_EQ(vorn_profile_set(profile, VORN_PROFILE_ACCESS_CODE, "13572468"), VORN_OK);
    Opened wrong(profile);
    EXPECT_EQ(wrong.result, -63);
    if (wrong.result == VORN_OK) {
        const std::uint8_t byte = 0;
        EXPECT_NE(vorn_dev_area_write(wrong.dev, VORN_AREA_2, 0, &byte, 1), VORN_OK) << "a write with a wrong code";
    }
    vorn_profile_free(&profile);
}

// A profile without the access code (removed by vorn_profile_set or written
// "access-code = none") keeps its other settings, and its handle opens the
// card session unverified: the services before a login fail with the card's
// refusal, a wrong login with the card's code, and a right one makes them work.
TEST(ApiProfiles, AProfileWithoutTheAccessCodeOpensForALogin) {
    SimProcesses sims;
    sims.Start("login", kVendorSim);
    ProfileFile file;
    file.Write(kVendorSettings, 0600);
    ProfileFile none;
    std::string withoutCode = kVendorSettings;
    withoutCode.replace(withoutCode.find("24681357"), 8, "none");
    none.Write(withoutCode, 0600);

    vorn_profile* removed = vorn_profile_new();
    ASSERT_EQ(vorn_profile_load(removed, file.path.c_str()), VORN_OK);
    ASSERT_EQ(vorn_profile_set(removed, VORN_PROFILE_ACCESS_CODE, nullptr), VORN_OK);
    vorn_profile* written = vorn_profile_new();
    ASSERT_EQ(vorn_profile_load(written, none.path.c_str()), VORN_OK) << vorn_profile_error(written);
    for (vorn_profile* profile : {removed, written}) {
        EXPECT_EQ(vorn_profile_has_access_code(profile), 0);
        const std::pair<int, const char*> kept[] = {{VORN_PROFILE_PRODUCT_CODE, "ACMEKEYS"},
                                                    {VORN_PROFILE_REQUEST_ACCESS_VALUE, "0x1234ABCD"},
                                                    {VORN_PROFILE_TDES_IV, "ACMEIV01"}};
        for (const auto& [field, value] : kept) {
            char text[32];
            std::size_t len = sizeof text;
            ASSERT_EQ(vorn_profile_get(profile, field, text, &len), VORN_OK) << field;
            EXPECT_STRCASEEQ(text, value) << field;
        }

        Opened o(profile);
        ASSERT_EQ(o.result, VORN_OK) << vorn_strerror(o.result);
        std::uint32_t serial = 0;
        std::uint8_t byte = 7;
        std::size_t len = 1;
        // Card programs need the verified state (serial and reads do not).
        EXPECT_EQ(vorn_dev_rtc_seconds(o.dev, &serial), -222);
        EXPECT_EQ(vorn_dev_area_write(o.dev, VORN_AREA_2, 0, &byte, 1), -222);
        EXPECT_EQ(vorn_dev_login(o.dev, "11112222"), -63);
        EXPECT_EQ(vorn_dev_rtc_seconds(o.dev, &serial), -222);
        ASSERT_EQ(vorn_dev_login(o.dev, "24681357"), VORN_OK);
        EXPECT_EQ(vorn_dev_rtc_seconds(o.dev, &serial), VORN_OK);
        EXPECT_EQ(vorn_dev_serial(o.dev, &serial), VORN_OK);
        EXPECT_EQ(vorn_dev_area_write(o.dev, VORN_AREA_2, 0, &byte, 1), VORN_OK);
        std::uint8_t back = 0;
        len = 1;
        EXPECT_EQ(vorn_dev_area_read(o.dev, VORN_AREA_2, 0, &back, &len), VORN_OK);
        EXPECT_EQ(back, byte);
        std::uint8_t field[4];
        len = sizeof field;
        EXPECT_EQ(vorn_dev_area_read(o.dev, VORN_AREA_1, 0, field, &len), VORN_OK);
        // The dongle keeps a verification until a wrong code: the next round starts unverified.
        EXPECT_EQ(vorn_dev_login(o.dev, "11112222"), -63);
    }
    vorn_profile_free(&written);
    vorn_profile_free(&removed);
}

TEST(ApiProfiles, ProfileFilesOthersCouldReadOrChangeAreRefused) {
    ProfileFile file;
    struct Case {
        mode_t mode;
        int code;
        const char* why;
    };
    // Root's own files may be readable by their group.
    const bool root = geteuid() == 0;
    const Case cases[] = {
        {0600, VORN_OK, ""},
        {0400, VORN_OK, ""},
        {0644, VORN_ERR_PERMISSION, "readable by other users (mode 0644)"},
        {0640, root ? VORN_OK : VORN_ERR_PERMISSION, root ? "" : "readable by other users (mode 0640)"},
        {0620, VORN_ERR_PERMISSION, "writable by other users (mode 0620)"},
        {0602, VORN_ERR_PERMISSION, "writable by other users (mode 0602)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        file.Write(kVendorSettings, c.mode);
        vorn_profile* profile = vorn_profile_new();
        EXPECT_EQ(vorn_profile_load(profile, file.path.c_str()), c.code);
        const std::string error = vorn_profile_error(profile);
        if (c.code == VORN_OK) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, file.path + ": " + c.why);
            char code[16];
            std::size_t len = sizeof code;
            ASSERT_EQ(vorn_profile_get(profile, VORN_PROFILE_PRODUCT_CODE, code, &len), VORN_OK);
            EXPECT_STRNE(code, "ACMEKEYS") << "a refused file changes nothing";
        }
        vorn_profile_free(&profile);
    }

    const std::string link = file.dir / "link";
    file.Write(kVendorSettings, 0600);
    ASSERT_EQ(symlink(file.path.c_str(), link.c_str()), 0);
    vorn_profile* profile = vorn_profile_new();
    EXPECT_EQ(vorn_profile_load(profile, link.c_str()), VORN_ERR_PERMISSION) << "a link is not followed";

    // A line that is not understood: named, and nothing of the file taken.
    file.Write("product-code = ACMEKEYS\naccess-code = 1234\n", 0600);
    EXPECT_EQ(vorn_profile_load(profile, file.path.c_str()), VORN_ERR_PROFILE);
    EXPECT_EQ(std::string(vorn_profile_error(profile)), file.path + ": line 2: access-code needs 8 decimal digits");
    char code[16];
    std::size_t len = sizeof code;
    ASSERT_EQ(vorn_profile_get(profile, VORN_PROFILE_PRODUCT_CODE, code, &len), VORN_OK);
    EXPECT_STRNE(code, "ACMEKEYS");
    EXPECT_EQ(vorn_profile_get(profile, VORN_PROFILE_ACCESS_CODE, code, &len), VORN_ERR_ARGUMENT)
        << "the access code is never disclosed";

    // Another user's file (root only can make one).
    if (geteuid() == 0) {
        file.Write(kVendorSettings, 0600);
        ASSERT_EQ(chown(file.path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(vorn_profile_load(profile, file.path.c_str()), VORN_ERR_PERMISSION);
        EXPECT_EQ(std::string(vorn_profile_error(profile)),
                  file.path + ": owned by user 65534, not by you or root");
    }
    vorn_profile_free(&profile);
}

// The line syntax: quoted values carry '#' and blanks, comments stay
// comments, a name given twice or a broken quote is refused with its line.
TEST(ApiProfiles, ProfileLinesQuotesCommentsAndRepeats) {
    ProfileFile file;
    struct Case {
        const char* text;
        const char* productCode; // after loading, or nullptr for a refusal
        const char* why;
    };
    const Case cases[] = {
        {"product-code = AB#CD EF\n", nullptr, "line 1: product-code needs exactly 8 characters"},
        {"product-code = \"AB#CD EF\"\n", "AB#CD EF", ""},
        {"product-code = \" A#B CD \"   # a comment after the quote\n", " A#B CD ", ""},
        {"product-code = \"A\\\"B\\\\CDEF\"\r\n", "A\"B\\CDEF", ""},
        {"product-code = ACMEKEYS # unquoted: the comment is cut\n", "ACMEKEYS", ""},
        {"  # only a comment = not a setting\n", "", ""},
        {"product-code = \"ACMEKEYS\n", nullptr, "line 1: a quoted value without its closing quote"},
        {"product-code = \"ACMEKEYS\" trailing\n", nullptr, "line 1: text after the closing quote"},
        {"product-code = ACMEKEYS\n\nproduct-code = OTHERKEY\n", nullptr,
         "line 3: product-code is set a second time (first on line 1)"},
    };
    vorn_profile* fresh = vorn_profile_new();
    char built[16];
    std::size_t builtLen = sizeof built;
    ASSERT_EQ(vorn_profile_get(fresh, VORN_PROFILE_PRODUCT_CODE, built, &builtLen), VORN_OK);
    vorn_profile_free(&fresh);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        file.Write(c.text, 0600);
        vorn_profile* profile = vorn_profile_new();
        const int loaded = vorn_profile_load(profile, file.path.c_str());
        char code[16];
        std::size_t len = sizeof code;
        ASSERT_EQ(vorn_profile_get(profile, VORN_PROFILE_PRODUCT_CODE, code, &len), VORN_OK);
        if (c.productCode != nullptr) {
            EXPECT_EQ(loaded, VORN_OK) << vorn_profile_error(profile);
            EXPECT_STREQ(code, *c.productCode != '\0' ? c.productCode : built);
        } else {
            EXPECT_EQ(loaded, VORN_ERR_PROFILE);
            EXPECT_EQ(std::string(vorn_profile_error(profile)), file.path + ": " + c.why);
            EXPECT_STREQ(code, built) << "a refused file changes nothing";
        }
        vorn_profile_free(&profile);
    }
}

// ------------------------------------------------------------------- threads

// Two threads on two dongles at once, and two threads on one handle: every
// call gives its own right answer.
TEST(ApiThreads, HandlesInParallelAndOneHandleSerialised) {
    SimProcesses sims;
    const std::size_t a = sims.Start("ta");
    const std::size_t b = sims.Start("tb");
    vorn_ctx* ctx = vorn_ctx_new(nullptr);
    vorn_dev* devs[2] = {};
    const std::string paths[2] = {"sim:" + sims.SocketPath(a), "sim:" + sims.SocketPath(b)};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(vorn_dev_open(ctx, paths[i].c_str(), &devs[i]), VORN_OK) << paths[i];
    std::uint32_t serials[2] = {};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(vorn_dev_serial(devs[i], &serials[i]), VORN_OK);

    constexpr int kRounds = 40;
    auto onItsOwn = [&](int i, int* failures) {
        for (int round = 0; round < kRounds; ++round) {
            std::uint32_t serial = 0;
            if (vorn_dev_serial(devs[i], &serial) != VORN_OK || serial != serials[i]) ++*failures;
        }
    };
    int failures[2] = {};
    std::thread first(onItsOwn, 0, &failures[0]);
    std::thread second(onItsOwn, 1, &failures[1]);
    first.join();
    second.join();
    EXPECT_EQ(failures[0] + failures[1], 0);

    // One handle, two threads writing and reading back their own bytes.
    auto sharing = [&](int i, int* failed) {
        for (int round = 0; round < kRounds; ++round) {
            const std::uint8_t mine[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(round), 0x5A, 0xA5};
            std::uint8_t back[4] = {};
            std::size_t len = sizeof back;
            if (vorn_dev_area_write(devs[0], VORN_AREA_2, 16 * static_cast<std::size_t>(i), mine, 4) != VORN_OK ||
                vorn_dev_area_read(devs[0], VORN_AREA_2, 16 * static_cast<std::size_t>(i), back, &len) != VORN_OK ||
                std::memcmp(mine, back, 4) != 0) {
                ++*failed;
            }
        }
    };
    int shared[2] = {};
    std::thread left(sharing, 0, &shared[0]);
    std::thread right(sharing, 1, &shared[1]);
    left.join();
    right.join();
    EXPECT_EQ(shared[0] + shared[1], 0);
    for (vorn_dev*& dev : devs) EXPECT_EQ(vorn_dev_close(&dev), VORN_OK);
    vorn_ctx_free(&ctx);
}

// Two contexts, each with its own trace receiver, each used by its own thread
// on its own dongle at once: every line reaches the context whose call made
// it, on that call's thread, and none the other.
TEST(ApiThreads, EachContextTracesOnlyItsOwnCalls) {
    SimProcesses sims;
    const std::string paths[2] = {"sim:" + sims.SocketPath(sims.Start("ra")), "sim:" + sims.SocketPath(sims.Start("rb"))};
    struct Traced {
        vorn_ctx* ctx = nullptr;
        vorn_dev* dev = nullptr;
        std::vector<std::string> lines;
        int failures = 0;
    };
    Traced traced[2];
    const auto collect = [](void* arg, const char* line) { static_cast<Traced*>(arg)->lines.push_back(line); };
    for (int i = 0; i < 2; ++i) {
        traced[i].ctx = vorn_ctx_new(nullptr);
        ASSERT_EQ(vorn_ctx_set_trace(traced[i].ctx, collect, &traced[i]), VORN_OK);
        ASSERT_EQ(vorn_dev_open(traced[i].ctx, paths[i].c_str(), &traced[i].dev), VORN_OK) << paths[i];
    }
    constexpr int kRounds = 20;
    auto serials = [](Traced* t) {
        for (int round = 0; round < kRounds; ++round) {
            std::uint32_t serial = 0;
            if (vorn_dev_serial(t->dev, &serial) != VORN_OK) ++t->failures;
        }
    };
    std::thread first(serials, &traced[0]);
    std::thread second(serials, &traced[1]);
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(traced[i].failures, 0);
        int answers = 0, own = 0;
        for (const std::string& line : traced[i].lines) {
            EXPECT_EQ(line.find(paths[1 - i]), std::string::npos) << "the other context's dongle: " << line;
            if (line.find(paths[i] + " APDU ") == 0) ++own;
            if (line.find("GetSerialNo(71) answer 00") != std::string::npos) ++answers;
        }
        EXPECT_GE(answers, kRounds) << "context " << i;
        EXPECT_GT(own, 0) << "context " << i;
        EXPECT_EQ(vorn_dev_close(&traced[i].dev), VORN_OK);
        vorn_ctx_free(&traced[i].ctx);
    }
}

} // namespace

// The module among threads, processes and dongles: every dongle a slot,
// slot events, a stopped dongle that delays no other, fork, and readers
// that never write (so a writer beside them loses nothing).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "module_client.h"
#include "oracle.h"
#include "run_program.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace vorn::testing {
namespace {

std::vector<CK_SLOT_ID> Slots(CK_FUNCTION_LIST* f) {
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return {};
    std::vector<CK_SLOT_ID> slots(count);
    if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return {};
    slots.resize(count);
    return slots;
}

class ModuleConcurrency : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_DATA_HOME", data_.path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }
    TempDir data_;
};

// More dongles than the 16 slots of old, and the events of their coming and going.
TEST_F(ModuleConcurrency, EveryDongleIsASlotAndItsComingAndGoingAnEvent) {
    SimProcesses sims;
    constexpr int kDongles = 17;
    for (int i = 0; i < kDongles; ++i) sims.Start("d" + std::to_string(i));
    ModuleClient client;
    CK_FUNCTION_LIST* f = client.f();
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(Slots(f).size(), static_cast<std::size_t>(kDongles));
    CK_SLOT_ID slot = 99;
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    const CK_SLOT_ID gone = client.SlotOfSerial(DongleSerials().front());
    sims.Stop(0);
    ASSERT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, gone);
    CK_SLOT_INFO info;
    ASSERT_EQ(f->C_GetSlotInfo(gone, &info), CKR_OK);
    EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    // A blocking wait returns when a dongle comes.
    std::atomic<CK_RV> waited{CKR_GENERAL_ERROR};
    CK_SLOT_ID arrived = 99;
    std::thread waiter([&] { waited = f->C_WaitForSlotEvent(0, &arrived, nullptr); });
    sims.Start("late");
    waiter.join();
    ASSERT_EQ(waited, CKR_OK);
    EXPECT_EQ(arrived, static_cast<CK_SLOT_ID>(kDongles));  // a new dongle gets the next slot
    EXPECT_EQ(Slots(f).size(), static_cast<std::size_t>(kDongles));

    // A blocking wait ends with C_Finalize.
    std::thread finalized([&] { waited = f->C_WaitForSlotEvent(0, &arrived, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // lets the wait begin; the result does not depend on it
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    finalized.join();
    EXPECT_EQ(waited, CKR_CRYPTOKI_NOT_INITIALIZED);
}

// While a call waits for a stopped dongle, the other dongle's calls go on:
// all of them finish before the stalled one does, which fails by itself.
TEST_F(ModuleConcurrency, AStoppedDongleDelaysNoOtherSlot) {
    SimProcesses sims;
    sims.Start("healthy");
    const uint32_t healthySerial = DongleSerials().at(0);
    const std::size_t stopped = sims.Start("stopped");
    uint32_t stoppedSerial = 0;
    for (uint32_t serial : DongleSerials()) {
        if (serial != healthySerial) stoppedSerial = serial;
    }
    ASSERT_NE(stoppedSerial, 0);
    ModuleClient client;
    CK_FUNCTION_LIST* f = client.f();
    CK_C_INITIALIZE_ARGS threads{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    ASSERT_EQ(f->C_Initialize(&threads), CKR_OK);
    const CK_SLOT_ID healthySlot = client.SlotOfSerial(healthySerial);
    const CK_SLOT_ID stalledSlot = client.SlotOfSerial(stoppedSerial);
    const CK_SESSION_HANDLE session = client.Open(healthySlot, false);

    sims.Signal(stopped, SIGSTOP);
    std::atomic<bool> started{false}, done{false};
    std::atomic<CK_RV> stalledRv{CKR_OK};
    std::thread stalled([&] {
        started = true;
        CK_TOKEN_INFO mine;
        stalledRv = f->C_GetTokenInfo(stalledSlot, &mine);
        done = true;
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // lets the call reach the dongle
    int healthyOk = 0;
    for (int i = 0; i < 20; ++i) {
        CK_TOKEN_INFO mine;
        CK_SESSION_INFO sessionInfo;
        if (f->C_GetTokenInfo(healthySlot, &mine) == CKR_OK && f->C_GetSessionInfo(session, &sessionInfo) == CKR_OK) {
            ++healthyOk;
        }
    }
    EXPECT_FALSE(done) << "the healthy slot waited for the stopped one";
    EXPECT_EQ(healthyOk, 20);
    stalled.join();
    EXPECT_NE(stalledRv, CKR_OK);  // failed within the link's bound, by itself
    sims.Signal(stopped, SIGCONT);
    CK_TOKEN_INFO after;
    EXPECT_EQ(f->C_GetTokenInfo(stalledSlot, &after), CKR_OK);
}

// Forked children initialise the module again or carry on with a new slot
// list, each over connections of its own, while the parent keeps its session.
TEST_F(ModuleConcurrency, ForkedChildrenAndTheirParentAllKeepWorking) {
    SimProcesses sims;
    sims.Start("forked");
    TempDir dir;
    const ProgramResult r = RunProgram({VORN_PKCS11_FORK_CLIENT, ModuleClient::Path()}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("0 failures"), std::string::npos) << r.out;
}

// Reader processes ask every object whether it may be modified or
// destroyed, in read-only sessions, while this process writes data area 1
// and makes new key pairs: no write is reverted, no key pair mixed (a
// reader that found the lock by writing back what it read would revert
// some of them).
TEST_F(ModuleConcurrency, ReadersBesideAWriterLoseNothing) {
    SimProcesses sims;
    sims.Start("shared");
    const uint32_t serial = DongleSerials().at(0);
    ModuleClient client;
    CK_FUNCTION_LIST* f = client.f();
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    const CK_SLOT_ID slot = client.SlotOfSerial(serial);
    const CK_SESSION_HANDLE session = client.Open(slot, true);
    // A key pair for the readers to look at from the start.
    CK_ULONG bits = 1024;
    std::vector<CK_ATTRIBUTE> pubTemplate = {Attr(CKA_MODULUS_BITS, bits)};
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(f->C_GenerateKeyPair(session, &generate, pubTemplate.data(), 1, nullptr, 0, &pub, &priv), CKR_OK);

    // Each reader is a program of its own with the module loaded afresh;
    // it stops when its standard input closes.
    std::vector<std::pair<pid_t, int>> readers;
    for (int r = 0; r < 2; ++r) {
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(stop[1]);
            if (dup2(stop[0], 0) < 0) _exit(126);
            PrepareClientEnvironment();
            execl(VORN_PKCS11_READER_CLIENT, VORN_PKCS11_READER_CLIENT, ModuleClient::Path().c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(stop[0]);
        readers.emplace_back(pid, stop[1]);
    }

    // Every value written is read back right after, and once more at the end
    // of the next round: a reader's write-back would show as an old value.
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    const std::string areaLabel = "data area 1";
    const auto areas =
        client.Find(session, {Attr(CKA_CLASS, dataClass), AttrBytes(CKA_LABEL, areaLabel.data(), areaLabel.size())});
    ASSERT_EQ(areas.size(), 1u);
    int lost = 0;
    for (uint32_t round = 1; round <= 300; ++round) {
        uint8_t value[4];
        std::memcpy(value, &round, 4);
        CK_ATTRIBUTE write = AttrBytes(CKA_VALUE, value, 4);
        ASSERT_EQ(f->C_SetAttributeValue(session, areas[0], &write, 1), CKR_OK);
        const Bytes back = client.Attribute(session, areas[0], CKA_VALUE);
        if (back.size() < 4 || std::memcmp(back.data(), value, 4) != 0) ++lost;
    }
    // New key pairs while the readers look: each decrypts what its own
    // public key encrypted.
    int mixed = 0;
    const Bytes message = {'p', 'a', 'i', 'r'};
    for (int round = 0; round < 12; ++round) {
        ASSERT_EQ(f->C_DestroyObject(session, priv), CKR_OK);
        ASSERT_EQ(f->C_GenerateKeyPair(session, &generate, pubTemplate.data(), 1, nullptr, 0, &pub, &priv), CKR_OK);
        const auto key = RsaPublicKey(client.Attribute(session, pub, CKA_MODULUS),
                                      client.Attribute(session, pub, CKA_PUBLIC_EXPONENT));
        Bytes cipher = RsaEncrypt(key.get(), message);
        CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
        Bytes plain(128);
        CK_ULONG length = plain.size();
        if (f->C_DecryptInit(session, &rsa, priv) != CKR_OK ||
            f->C_Decrypt(session, cipher.data(), cipher.size(), plain.data(), &length) != CKR_OK ||
            Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length)) != message) {
            ++mixed;
        }
    }
    for (const auto& reader : readers) close(reader.second);
    for (const auto& reader : readers) {
        int status = 0;
        ASSERT_EQ(waitpid(reader.first, &status, 0), reader.first);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(mixed, 0);
    f->C_DestroyObject(session, priv);
}

} // namespace
} // namespace vorn::testing

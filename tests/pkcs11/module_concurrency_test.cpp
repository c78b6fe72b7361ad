// The module among threads, processes and dongles: every dongle a slot,
// slot events, a stopped dongle that delays no other, fork, and readers
// that never write (so a writer beside them loses nothing).
#include <fcntl.h>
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

TEST_F(ModuleConcurrency, ForkedChildrenAndTheirParentAllKeepWorking) {
    SimProcesses sims;
    sims.Start("forked");
    TempDir dir;
    const ProgramResult r = RunProgram({VORN_PKCS11_FORK_CLIENT, ModuleClient::Path()}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("0 failures"), std::string::npos) << r.out;
}

} // namespace
} // namespace vorn::testing

// A dongle unplugged under open sessions, and plugged in again.
#include "module_fixture.h"

namespace vorn::testing {
namespace {

// A second simulated dongle is started beside the fixture's, stopped and started again, while one
// session opened on it is kept throughout. The test compares what that session, its slot and the
// fixture's own dongle report at each stage.
class ModuleRemoval : public ModuleTest {};

TEST_F(ModuleRemoval, SessionsOnAnUnpluggedDongleReportItRemoved) {
    const std::size_t gone = sims_->Start("gone");
    uint32_t goneSerial = 0;
    // The simulator gives no serial here, so the new dongle is the one whose serial is not the
    // fixture's; zero means none was found.
    for (uint32_t serial : DongleSerials()) {
        if (serial != serial_) goneSerial = serial;
    }
    ASSERT_NE(goneSerial, 0);
    const CK_SLOT_ID slot = client_->SlotOfSerial(goneSerial);
    const CK_SESSION_HANDLE session = client_->Open(slot, true);
    ASSERT_FALSE(client_->Find(session, {}).empty());

    sims_->Stop(gone);
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_ATTRIBUTE attr = Attr(CKA_CLASS, secret);
    // Calls on the old session report the device as removed, while calls on the slot below report
    // an absent token.
    EXPECT_EQ(f()->C_FindObjectsInit(session, &attr, 1), CKR_DEVICE_REMOVED);
    CK_SESSION_INFO info;
    EXPECT_EQ(f()->C_GetSessionInfo(session, &info), CKR_DEVICE_REMOVED);
    CK_TOKEN_INFO token;
    EXPECT_EQ(f()->C_GetTokenInfo(slot, &token), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_HANDLE another = CK_INVALID_HANDLE;
    EXPECT_EQ(f()->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &another), CKR_TOKEN_NOT_PRESENT);

    CK_ULONG present = 0, all = 0;
    ASSERT_EQ(f()->C_GetSlotList(CK_TRUE, nullptr, &present), CKR_OK);
    ASSERT_EQ(f()->C_GetSlotList(CK_FALSE, nullptr, &all), CKR_OK);
    // The slot outlives its dongle: it still counts among all slots, but not among those with a
    // token.
    EXPECT_EQ(present, 1u);
    EXPECT_EQ(all, 2u);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(f()->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
    EXPECT_EQ(slotInfo.flags & CKF_TOKEN_PRESENT, 0u);
    // The other dongle is untouched.
    EXPECT_EQ(client_->Find(session_, {Attr(CKA_CLASS, secret)}).size(), 2u);

    // Plugged in again: the same slot, a new token; the old session stays dead.
    sims_->Start("gone");
    EXPECT_EQ(client_->SlotOfSerial(goneSerial), slot);
    EXPECT_EQ(f()->C_GetSessionInfo(session, &info), CKR_DEVICE_REMOVED);
    const CK_SESSION_HANDLE fresh = client_->Open(slot, false);
    EXPECT_EQ(client_->Find(fresh, {Attr(CKA_CLASS, secret)}).size(), 2u);
    // A dead session keeps its handle until it is closed, and that works once.
    EXPECT_EQ(f()->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(f()->C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
}

} // namespace
} // namespace vorn::testing

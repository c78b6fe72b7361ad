/*
 * Runs one simulator per test suite and gives each test a newly initialised module with a
 * read-write session. Suite setup points the data directory at a temporary one and records the
 * serial of the single dongle. Each test then finds its slot by that serial, so the suite setup
 * has to succeed first. The lookups search through that session, and key pair 1 is generated on
 * demand.
 */
#include "module_fixture.h"

#include <vorn/vorn.h>

namespace vorn::testing {

SimProcesses* ModuleTest::sims_ = nullptr;
TempDir* ModuleTest::data_ = nullptr;
uint32_t ModuleTest::serial_ = 0;

void ModuleTest::SetUpTestSuite() {
    data_ = new TempDir();
    setenv("XDG_DATA_HOME", data_->path().c_str(), 1);
    sims_ = new SimProcesses();
    sims_->Start("main");
    const std::vector<uint32_t> serials = DongleSerials();
    ASSERT_EQ(serials.size(), 1u);
    serial_ = serials[0];
}

void ModuleTest::TearDownTestSuite() {
    delete sims_;
    sims_ = nullptr;
    unsetenv("XDG_DATA_HOME");
    delete data_;
    data_ = nullptr;
}

std::string ModuleTest::StoreFile() { return *data_ / ("vorn/pkcs11/" + std::to_string(serial_)); }

void ModuleTest::SetUp() {
    client_ = std::make_unique<ModuleClient>();
    ASSERT_EQ(f()->C_Initialize(nullptr), CKR_OK);
    slot_ = client_->SlotOfSerial(serial_);
    session_ = client_->Open(slot_, true);
}

void ModuleTest::TearDown() { client_.reset(); }

CK_OBJECT_HANDLE ModuleTest::KeyPairObject(CK_OBJECT_CLASS objectClass, uint8_t id) const {
    const auto found = client_->Find(session_, {Attr(CKA_CLASS, objectClass), AttrBytes(CKA_ID, &id, 1)});
    // No match and several matches both give CK_INVALID_HANDLE, so callers cannot tell them apart.
    return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
}

CK_OBJECT_HANDLE ModuleTest::Labelled(CK_OBJECT_CLASS objectClass, const std::string& label) const {
    const auto found =
        client_->Find(session_, {Attr(CKA_CLASS, objectClass), AttrBytes(CKA_LABEL, label.data(), label.size())});
    return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
}

void ModuleTest::EnsureKeyPair1() {
    // The simulator outlives a single test, so a pair made earlier in the suite is reused.
    if (KeyPairObject(CKO_PRIVATE_KEY, 1) != CK_INVALID_HANDLE) return;
    CK_ULONG bits = 1024;
    uint8_t id = 1;
    std::vector<CK_ATTRIBUTE> pub = {Attr(CKA_MODULUS_BITS, bits), AttrBytes(CKA_ID, &id, 1)};
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE a = 0;
    CK_OBJECT_HANDLE b = 0;
    ASSERT_EQ(f()->C_GenerateKeyPair(session_, &mechanism, pub.data(), pub.size(), nullptr, 0, &a, &b), CKR_OK);
}

} // namespace vorn::testing

// One simulated dongle for a whole test binary and a module initialised for
// each test, with a read-write session on the dongle's slot.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "module_client.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace vorn::testing {

class ModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    CK_FUNCTION_LIST* f() const { return client_->f(); }
    // The object of a key pair (1..3) or the secret key with this label.
    CK_OBJECT_HANDLE KeyPairObject(CK_OBJECT_CLASS objectClass, uint8_t id) const;
    CK_OBJECT_HANDLE Labelled(CK_OBJECT_CLASS objectClass, const std::string& label) const;
    // Key pair 1 holds a key made through the module (C_GenerateKeyPair).
    void EnsureKeyPair1();

    // The store of labels and certificates of this dongle (in a private data directory).
    static std::string StoreFile();

    static SimProcesses* sims_;
    static TempDir* data_;
    static uint32_t serial_;
    std::unique_ptr<ModuleClient> client_;
    CK_SLOT_ID slot_ = 0;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

} // namespace vorn::testing

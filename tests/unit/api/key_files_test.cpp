// Key pairs generated into the two key files of the current directory.
#include <vorn/vorn1.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Runs the test body in a fresh directory and returns to the old one.
class InDirectory {
public:
    explicit InDirectory(const std::string& path) : old_(getcwd(nullptr, 0)) { chdir_ok_ = chdir(path.c_str()) == 0; }
    ~InDirectory() {
        if (old_ != nullptr && chdir(old_) != 0) ADD_FAILURE() << "cannot return to " << old_;
        free(old_);
    }
    bool ok() const { return chdir_ok_; }

private:
    char* old_;
    bool chdir_ok_;
};

std::vector<std::uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ApiKeyFiles, WritesAPrivateAndAMatchingPublicBlob) {
    vorn::testing::TempDir dir;
    InDirectory here(dir.path());
    ASSERT_TRUE(here.ok());
    std::int16_t apiError = 77;
    int osError = 77;
    ASSERT_EQ(vorn_generate_rsa_key_files(&apiError, &osError), 1);
    EXPECT_EQ(apiError, 0);
    EXPECT_EQ(osError, 0);

    const std::vector<std::uint8_t> privateBlob = Read(dir / VORN_PRIVATE_KEY_FILE);
    const std::vector<std::uint8_t> publicBlob = Read(dir / VORN_PUBLIC_KEY_FILE);
    ASSERT_EQ(privateBlob.size(), std::size_t{VORN_PRIVATE_BLOB_BYTES});
    ASSERT_EQ(publicBlob.size(), std::size_t{VORN_PUBLIC_BLOB_BYTES});
    struct stat info {};
    ASSERT_EQ(stat((dir / VORN_PRIVATE_KEY_FILE).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    vorn_rsa_public_key key{};
    ASSERT_EQ(vorn_decode_public_blob(publicBlob.data(), publicBlob.size(), &key), 0);
    EXPECT_EQ(key.bits, 1024u);
    // The two primes of the private blob multiply to the public modulus.
    ASSERT_EQ(privateBlob[0], 'p');
    ASSERT_EQ(privateBlob[1], 64);
    ASSERT_EQ(privateBlob[66], 'q');
    BIGNUM* p = BN_bin2bn(privateBlob.data() + 2, 64, nullptr);
    BIGNUM* q = BN_bin2bn(privateBlob.data() + 68, 64, nullptr);
    BIGNUM* n = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mul(n, p, q, ctx);
    std::uint8_t modulus[128];
    BN_bn2binpad(n, modulus, sizeof modulus);
    EXPECT_EQ(std::memcmp(modulus, key.modulus, sizeof modulus), 0);
    for (BIGNUM* number : {p, q, n}) BN_clear_free(number);
    BN_CTX_free(ctx);
}

TEST(ApiKeyFiles, AFileThatCannotBeWrittenGivesTheSystemsError) {
    vorn::testing::TempDir dir;
    InDirectory here(dir.path());
    ASSERT_TRUE(here.ok());
    ASSERT_EQ(mkdir(VORN_PRIVATE_KEY_FILE, 0700), 0); // a directory stands at the name
    std::int16_t apiError = 77;
    int osError = 0;
    EXPECT_EQ(vorn_generate_rsa_key_files(&apiError, &osError), 0);
    EXPECT_EQ(apiError, 0);
    EXPECT_EQ(osError, EISDIR);
    struct stat info {};
    EXPECT_NE(stat(VORN_PUBLIC_KEY_FILE, &info), 0) << "no half of a pair is left";
}

} // namespace

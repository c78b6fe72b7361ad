// Key pairs generated into the two key files of a directory.
#include <vorn/vorn.h>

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

// A file that cannot be opened reads as empty, so the size checks in the test fail for it.
std::vector<std::uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ApiKeyFiles, WritesAPrivateAndAMatchingPublicBlob) {
    vorn::testing::TempDir dir;
    vorn_ctx* ctx = vorn_ctx_new(nullptr);
    ASSERT_EQ(vorn_rsa_generate_key_files(ctx, dir.path().c_str()), VORN_OK);
    vorn_ctx_free(&ctx);

    const std::vector<std::uint8_t> privateBlob = Read(dir / VORN_PRIVATE_KEY_FILE);
    const std::vector<std::uint8_t> publicBlob = Read(dir / VORN_PUBLIC_KEY_FILE);
    ASSERT_EQ(privateBlob.size(), std::size_t{VORN_PRIVATE_BLOB_BYTES});
    ASSERT_EQ(publicBlob.size(), std::size_t{VORN_PUBLIC_BLOB_BYTES});
    struct stat info {};
    ASSERT_EQ(stat((dir / VORN_PRIVATE_KEY_FILE).c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    vorn_rsa_key* key = vorn_rsa_key_new();
    ASSERT_EQ(vorn_rsa_key_from_public_blob(key, publicBlob.data(), publicBlob.size()), VORN_OK);
    EXPECT_EQ(vorn_rsa_key_bits(key), 1024u);
    std::uint8_t n[VORN_RSA_BYTES];
    std::size_t nLength = sizeof n;
    ASSERT_EQ(vorn_rsa_key_get(key, VORN_RSA_N, n, &nLength), VORN_OK);
    // The modulus must fill the buffer, because the comparison at the end reads all of its bytes.
    ASSERT_EQ(nLength, sizeof n);
    vorn_rsa_key_free(&key);
    // The two primes of the private blob multiply to the public modulus.
    ASSERT_EQ(privateBlob[0], 'p');
    ASSERT_EQ(privateBlob[1], 64);
    // The p item takes 2 + 64 bytes, so the q item starts at 66 and its value at 68.
    ASSERT_EQ(privateBlob[66], 'q');
    BIGNUM* p = BN_bin2bn(privateBlob.data() + 2, 64, nullptr);
    BIGNUM* q = BN_bin2bn(privateBlob.data() + 68, 64, nullptr);
    BIGNUM* product = BN_new();
    BN_CTX* bn = BN_CTX_new();
    BN_mul(product, p, q, bn);
    std::uint8_t modulus[128];
    // Pads the product to 128 bytes to match the width of n.
    BN_bn2binpad(product, modulus, sizeof modulus);
    EXPECT_EQ(std::memcmp(modulus, n, sizeof modulus), 0);
    for (BIGNUM* number : {p, q, product}) BN_clear_free(number);
    BN_CTX_free(bn);
}

TEST(ApiKeyFiles, AFileThatCannotBeWrittenGivesTheSystemsError) {
    vorn::testing::TempDir dir;
    // A directory cannot be opened for writing as a file, which makes the private key fail with
    // EISDIR.
    ASSERT_EQ(mkdir((dir / VORN_PRIVATE_KEY_FILE).c_str(), 0700), 0); // a directory stands at the name
    vorn_ctx* ctx = vorn_ctx_new(nullptr);
    // Cleared first so that an error left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(vorn_rsa_generate_key_files(ctx, dir.path().c_str()), VORN_ERR_FILE);
    EXPECT_EQ(errno, EISDIR);
    struct stat info {};
    // When the private file fails, the public one must not exist either.
    EXPECT_NE(stat((dir / VORN_PUBLIC_KEY_FILE).c_str(), &info), 0) << "no half of a pair is left";
    // The same context is used again after the failure, now with a directory that does not exist.
    EXPECT_EQ(vorn_rsa_generate_key_files(ctx, (dir / "missing").c_str()), VORN_ERR_FILE);
    vorn_ctx_free(&ctx);
}

} // namespace

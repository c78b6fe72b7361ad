#include "sim/sim_crypto.h"
#include "sim/sim_crypto_internal.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>

namespace vorn::sim {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool TdesRun(bool encrypt, const std::uint8_t key[16], const std::uint8_t iv[8],
             const std::uint8_t* input, std::size_t size, Bytes* output) {
    if (size > 4096) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    if (EVP_CipherInit_ex(context.get(), EVP_des_ede_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) {
        return false;
    }
    Bytes out(size + 8);
    int written = 0;
    int finalWritten = 0;
    const bool ok =
        EVP_CipherUpdate(context.get(), out.data(), &written, input, static_cast<int>(size)) == 1 &&
        EVP_CipherFinal_ex(context.get(), out.data() + written, &finalWritten) == 1;
    if (!ok) {
        explicit_bzero(out.data(), out.size());
        return false;
    }
    out.resize(static_cast<std::size_t>(written + finalWritten));
    *output = std::move(out);
    return true;
}

} // namespace

bool Tdes_Encrypt(const std::uint8_t key[16], const std::uint8_t iv[8], const std::uint8_t* input,
                  std::size_t size, Bytes* output) {
    return TdesRun(true, key, iv, input, size, output);
}

bool Tdes_Decrypt(const std::uint8_t key[16], const std::uint8_t iv[8], const std::uint8_t* input,
                  std::size_t size, Bytes* output) {
    if (size == 0 || size % 8 != 0) return false;
    return TdesRun(false, key, iv, input, size, output);
}

bool HmacSha1(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data,
              std::size_t size, std::uint8_t digest[kSha1Length]) {
    unsigned int length = 0;
    static const std::uint8_t kNothing = 0;
    return HMAC(EVP_sha1(), key, static_cast<int>(keySize), size > 0 ? data : &kNothing, size,
                digest, &length) != nullptr &&
           length == kSha1Length;
}

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The five CRT items of a private blob as secret big numbers.
bool ParseCrtItems(const Bytes& blob, Bn (&items)[5]) {
    std::size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        if (at + 2 > blob.size() || blob[at] != kCrtTags[i]) return false;
        const std::size_t length = blob[at + 1];
        if (length == 0 || length > 128 || at + 2 + length > blob.size()) return false;
        items[i].reset(BN_bin2bn(blob.data() + at + 2, static_cast<int>(length), nullptr));
        if (!items[i]) return false;
        BN_set_flags(items[i].get(), BN_FLG_CONSTTIME);
        at += 2 + length;
    }
    return at == blob.size() && !BN_is_zero(items[0].get()) && !BN_is_zero(items[1].get());
}

} // namespace

RsaDecryptResult Rsa_DecryptWithBlob(const Bytes& privateBlob, const std::uint8_t* ciphertext,
                                     std::size_t size, Bytes* message) {
    Bn items[5];
    if (!ParseCrtItems(privateBlob, items)) return RsaDecryptResult::kBadKey;
    const BIGNUM* p = items[0].get();
    const BIGNUM* q = items[1].get();
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn n(BN_new()), c(BN_new()), m1(BN_new()), m2(BN_new()), h(BN_new()), m(BN_new());
    if (!ctx || !n || !c || !m1 || !m2 || !h || !m) return RsaDecryptResult::kBadKey;
    if (BN_mul(n.get(), p, q, ctx.get()) != 1) return RsaDecryptResult::kBadKey;
    const std::size_t k = static_cast<std::size_t>(BN_num_bytes(n.get()));
    if (size != k) return RsaDecryptResult::kBadLength;
    if (BN_bin2bn(ciphertext, static_cast<int>(size), c.get()) == nullptr) return RsaDecryptResult::kBadKey;
    if (BN_cmp(c.get(), n.get()) >= 0) return RsaDecryptResult::kOutOfRange;
    BN_set_flags(m1.get(), BN_FLG_CONSTTIME);
    BN_set_flags(m2.get(), BN_FLG_CONSTTIME);
    BN_set_flags(h.get(), BN_FLG_CONSTTIME);
    BN_set_flags(m.get(), BN_FLG_CONSTTIME);
    // m1 = c^dP mod p, m2 = c^dQ mod q, h = qInv (m1 - m2) mod p, m = m2 + h q.
    const bool ok = BN_mod_exp(m1.get(), c.get(), items[2].get(), p, ctx.get()) == 1 &&
                    BN_mod_exp(m2.get(), c.get(), items[3].get(), q, ctx.get()) == 1 &&
                    BN_mod_sub(h.get(), m1.get(), m2.get(), p, ctx.get()) == 1 &&
                    BN_mod_mul(h.get(), h.get(), items[4].get(), p, ctx.get()) == 1 &&
                    BN_mul(m.get(), h.get(), q, ctx.get()) == 1 &&
                    BN_add(m.get(), m.get(), m2.get()) == 1;
    if (!ok) return RsaDecryptResult::kBadKey;
    Bytes block(k);
    if (BN_bn2binpad(m.get(), block.data(), static_cast<int>(k)) != static_cast<int>(k)) {
        return RsaDecryptResult::kBadKey;
    }
    const bool padded = Pkcs1_TakeType2Message(block, message);
    explicit_bzero(block.data(), block.size());
    return padded ? RsaDecryptResult::kDone : RsaDecryptResult::kBadPadding;
}

} // namespace vorn::sim

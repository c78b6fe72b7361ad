// TDES, HMAC-SHA1 and the RSA private-key operation of the card programs
// from libgcrypt, for the Windows build (Debian ships libgcrypt for MinGW-w64,
// not OpenSSL): like OpenSSL on Linux, an implementation independent of the
// client stack's own code.
#include <gcrypt.h>

#include <cstring>
#include <mutex>

#include "sim/sim_crypto.h"
#include "sim/sim_crypto_internal.h"

namespace vorn::sim {

namespace {

constexpr std::size_t kTdesBlock = 8;

void InitGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
        gcry_control(GCRYCTL_INIT_SECMEM, 65536, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

// Two-key EDE: K1 K2 K1 as a three-key schedule.
bool TdesRun(bool encrypt, const std::uint8_t key[16], const std::uint8_t iv[8], const std::uint8_t* input,
             std::size_t size, Bytes* output) {
    InitGcrypt();
    if (size > 4096) return false;
    std::uint8_t key24[24];
    std::memcpy(key24, key, 16);
    std::memcpy(key24 + 16, key, 8);
    Bytes buffer(input, input + size);
    if (encrypt) {
        const std::size_t pad = kTdesBlock - size % kTdesBlock;
        buffer.insert(buffer.end(), pad, static_cast<std::uint8_t>(pad));
    }
    gcry_cipher_hd_t cipher = nullptr;
    bool ok = gcry_cipher_open(&cipher, GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_SECURE) == 0 &&
              gcry_cipher_setkey(cipher, key24, sizeof key24) == 0 && gcry_cipher_setiv(cipher, iv, 8) == 0 &&
              (encrypt ? gcry_cipher_encrypt(cipher, buffer.data(), buffer.size(), nullptr, 0)
                       : gcry_cipher_decrypt(cipher, buffer.data(), buffer.size(), nullptr, 0)) == 0;
    gcry_cipher_close(cipher);
    explicit_bzero(key24, sizeof key24);
    if (ok && !encrypt) {
        // PKCS#7: the last byte n is 1..8 and the last n bytes all equal n.
        const std::uint8_t n = buffer.back();
        std::uint8_t bad = static_cast<std::uint8_t>(n == 0 || n > kTdesBlock);
        for (std::size_t i = 1; i <= kTdesBlock; ++i) {
            const std::uint8_t inPad = static_cast<std::uint8_t>(i <= n);
            bad |= static_cast<std::uint8_t>(inPad & (buffer[buffer.size() - i] != n));
        }
        ok = bad == 0;
        if (ok) {
            explicit_bzero(buffer.data() + buffer.size() - n, n);
            buffer.resize(buffer.size() - n);
        }
    }
    if (!ok) {
        if (!buffer.empty()) explicit_bzero(buffer.data(), buffer.size());
        return false;
    }
    *output = std::move(buffer);
    return true;
}

// Released (and, for secure ones, wiped) at the end of the scope.
struct Mpi {
    gcry_mpi_t value = nullptr;
    explicit Mpi(bool secure = false) : value(secure ? gcry_mpi_snew(0) : nullptr) {}
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
    ~Mpi() { gcry_mpi_release(value); }
};

bool ParseCrtItems(const Bytes& blob, Mpi (&items)[5]) {
    std::size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        if (at + 2 > blob.size() || blob[at] != kCrtTags[i]) return false;
        const std::size_t length = blob[at + 1];
        if (length == 0 || length > 128 || at + 2 + length > blob.size()) return false;
        if (gcry_mpi_scan(&items[i].value, GCRYMPI_FMT_USG, blob.data() + at + 2, length, nullptr) != 0) return false;
        gcry_mpi_set_flag(items[i].value, GCRYMPI_FLAG_SECURE);
        at += 2 + length;
    }
    return at == blob.size() && gcry_mpi_cmp_ui(items[0].value, 0) != 0 && gcry_mpi_cmp_ui(items[1].value, 0) != 0;
}

} // namespace

bool Tdes_Encrypt(const std::uint8_t key[16], const std::uint8_t iv[8], const std::uint8_t* input, std::size_t size,
                  Bytes* output) {
    return TdesRun(true, key, iv, input, size, output);
}

bool Tdes_Decrypt(const std::uint8_t key[16], const std::uint8_t iv[8], const std::uint8_t* input, std::size_t size,
                  Bytes* output) {
    if (size == 0 || size % kTdesBlock != 0) return false;
    return TdesRun(false, key, iv, input, size, output);
}

bool HmacSha1(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data, std::size_t size,
              std::uint8_t digest[kSha1Length]) {
    InitGcrypt();
    gcry_mac_hd_t mac = nullptr;
    static const std::uint8_t kNothing = 0;
    std::size_t length = kSha1Length;
    const bool ok = gcry_mac_open(&mac, GCRY_MAC_HMAC_SHA1, GCRY_MAC_FLAG_SECURE, nullptr) == 0 &&
                    gcry_mac_setkey(mac, keySize > 0 ? key : &kNothing, keySize) == 0 &&
                    gcry_mac_write(mac, size > 0 ? data : &kNothing, size) == 0 &&
                    gcry_mac_read(mac, digest, &length) == 0 && length == kSha1Length;
    gcry_mac_close(mac);
    return ok;
}

RsaDecryptResult Rsa_DecryptWithBlob(const Bytes& privateBlob, const std::uint8_t* ciphertext, std::size_t size,
                                     Bytes* message) {
    InitGcrypt();
    Mpi items[5];
    if (!ParseCrtItems(privateBlob, items)) return RsaDecryptResult::kBadKey;
    gcry_mpi_t p = items[0].value;
    gcry_mpi_t q = items[1].value;
    Mpi n(true), c, m1(true), m2(true), h(true), m(true);
    gcry_mpi_mul(n.value, p, q);
    const std::size_t k = (gcry_mpi_get_nbits(n.value) + 7) / 8;
    if (size != k) return RsaDecryptResult::kBadLength;
    if (gcry_mpi_scan(&c.value, GCRYMPI_FMT_USG, ciphertext, size, nullptr) != 0) return RsaDecryptResult::kBadKey;
    if (gcry_mpi_cmp(c.value, n.value) >= 0) return RsaDecryptResult::kOutOfRange;
    // m1 = c^dP mod p, m2 = c^dQ mod q, h = qInv (m1 - m2) mod p, m = m2 + h q.
    gcry_mpi_powm(m1.value, c.value, items[2].value, p);
    gcry_mpi_powm(m2.value, c.value, items[3].value, q);
    gcry_mpi_subm(h.value, m1.value, m2.value, p);
    gcry_mpi_mulm(h.value, h.value, items[4].value, p);
    gcry_mpi_mul(m.value, h.value, q);
    gcry_mpi_add(m.value, m.value, m2.value);
    Bytes block(k, 0);
    std::size_t written = 0;
    const std::size_t needed = (gcry_mpi_get_nbits(m.value) + 7) / 8;
    const bool printed =
        needed == 0 || (gcry_mpi_print(GCRYMPI_FMT_USG, block.data() + (k - needed), needed, &written, m.value) == 0 &&
                        written == needed);
    if (needed > k || !printed) {
        explicit_bzero(block.data(), block.size());
        return RsaDecryptResult::kBadKey;
    }
    const bool padded = Pkcs1_TakeType2Message(block, message);
    explicit_bzero(block.data(), block.size());
    return padded ? RsaDecryptResult::kDone : RsaDecryptResult::kBadPadding;
}

} // namespace vorn::sim

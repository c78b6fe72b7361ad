#include "key_pair_match.h"

#include <cstring>

#include "rsa_key_file.h"
#include "secret_bytes.h"

namespace vorn::cli {

namespace {

constexpr std::uint8_t kTagPrime1 = 0x70; // p
constexpr std::uint8_t kTagPrime2 = 0x71; // q

struct Item {
    const std::uint8_t* value = nullptr;
    std::size_t length = 0;
};

// The first item with tag, every item read checked to lie inside the blob.
bool FindItem(const std::uint8_t* blob, std::size_t length, std::uint8_t tag, Item* item) {
    std::size_t at = 0;
    while (at + 2 <= length) {
        const std::size_t itemLength = blob[at + 1];
        if (itemLength > length - at - 2) return false;
        if (blob[at] == tag) {
            *item = {blob + at + 2, itemLength};
            return true;
        }
        at += 2 + itemLength;
    }
    return false;
}

// product (VORN_RSA_BYTES, big-endian) = a * b, a and b big-endian and at most
// kRsaPrimeBytes each. Column sums of 64 byte products stay below 2^22,
// so each column is added up first and the carries run once at the end: the
// same steps whatever the bytes are.
void Multiply(const Item& a, const Item& b, std::uint8_t (&product)[VORN_RSA_BYTES]) {
    std::uint32_t columns[VORN_RSA_BYTES] = {};
    for (std::size_t i = 0; i < a.length; ++i) {
        for (std::size_t j = 0; j < b.length; ++j) {
            // Byte i of a from its end times byte j of b from its end lands in column i + j.
            columns[i + j] += static_cast<std::uint32_t>(a.value[a.length - 1 - i]) * b.value[b.length - 1 - j];
        }
    }
    std::uint32_t carry = 0;
    for (std::size_t k = 0; k < VORN_RSA_BYTES; ++k) {
        const std::uint32_t sum = columns[k] + carry;
        product[VORN_RSA_BYTES - 1 - k] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    Wipe(columns, sizeof columns);
}

} // namespace

bool KeyPair_Matches(const std::uint8_t* privateBlob, std::size_t privateLength, const std::uint8_t* modulus,
                     std::string* error) {
    Item p;
    Item q;
    if (!FindItem(privateBlob, privateLength, kTagPrime1, &p) || !FindItem(privateBlob, privateLength, kTagPrime2, &q) ||
        p.length == 0 || q.length == 0 || p.length > kRsaPrimeBytes || q.length > kRsaPrimeBytes) {
        *error = "the private key blob has no two primes of a 1024-bit key";
        return false;
    }
    std::uint8_t product[VORN_RSA_BYTES];
    Multiply(p, q, product);
    // The modulus is public and so is the product of a matching pair; the
    // comparison still looks at every byte.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < VORN_RSA_BYTES; ++i) difference |= product[i] ^ modulus[i];
    Wipe(product, sizeof product);
    if (difference != 0) {
        *error = "the public key is not the one of the private key: the two files come from different key pairs";
        return false;
    }
    return true;
}

} // namespace vorn::cli

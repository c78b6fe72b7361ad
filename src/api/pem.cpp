// The version 1 PEM public key of a public key record.
#include <vorn/vorn1.h>

#include <cstring>
#include <string>

#include "api/pem_text.h"

namespace {

bool IsZero(const std::uint8_t* field, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (field[i] != 0) return false;
    }
    return true;
}

// A key worth a PEM text: a size the library handles, and numbers present.
bool Usable(const vorn_rsa_public_key& key) {
    return key.bits % 8 == 0 && key.bits >= 512 && key.bits <= VORN_RSA_BITS &&
           !IsZero(key.modulus, sizeof key.modulus) && !IsZero(key.exponent, sizeof key.exponent);
}

} // namespace

extern "C" {

int vorn_public_key_pem(const vorn_rsa_public_key* key, char* pem, size_t* length) {
    if (key == nullptr || length == nullptr || !Usable(*key)) return 0;
    const std::string text = vorn::api::Pem_PublicKey(key->modulus, sizeof key->modulus, key->exponent,
                                                      sizeof key->exponent);
    if (pem == nullptr || *length < text.size() + 1) {
        *length = text.size() + 1;
        return 0;
    }
    std::memcpy(pem, text.c_str(), text.size() + 1);
    *length = text.size();
    return 1;
}

} // extern "C"

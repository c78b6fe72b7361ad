// A standard PEM public key ("BEGIN PUBLIC KEY": DER SubjectPublicKeyInfo
// with rsaEncryption) from an RSA public key record.
#include <vorn/vorn.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Der = std::vector<std::uint8_t>;

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;
// 1.2.840.113549.1.1.1
constexpr std::uint8_t kRsaEncryptionOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kPemLine = 64;

Der Element(std::uint8_t tag, const Der& content) {
    Der out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A positive INTEGER from a big-endian, right-aligned field: leading zero
// bytes dropped, one zero byte added when the top bit is set.
Der Integer(const std::uint8_t* field, std::size_t size) {
    std::size_t first = 0;
    while (first + 1 < size && field[first] == 0) ++first;
    Der content;
    if (field[first] & 0x80) content.push_back(0);
    content.insert(content.end(), field + first, field + size);
    return Element(kTagInteger, content);
}

Der Concat(std::initializer_list<Der> parts) {
    Der out;
    for (const Der& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// SEQUENCE { SEQUENCE { rsaEncryption OID, NULL }, BIT STRING { SEQUENCE { INTEGER n, INTEGER e } } }
Der RsaPublicKeyInfo(const vorn_rsa_public_key& key) {
    const Der rsaPublicKey = Element(kTagSequence, Concat({Integer(key.modulus, sizeof key.modulus),
                                                           Integer(key.exponent, sizeof key.exponent)}));
    const Der algorithm = Element(kTagSequence, Concat({Element(kTagOid, Der(std::begin(kRsaEncryptionOid),
                                                                             std::end(kRsaEncryptionOid))),
                                                        Element(kTagNull, {})}));
    Der bits{0}; // no unused bits
    bits.insert(bits.end(), rsaPublicKey.begin(), rsaPublicKey.end());
    return Element(kTagSequence, Concat({algorithm, Element(kTagBitString, bits)}));
}

// Base64 (RFC 4648) in lines of 64 characters, each ended by a line feed.
std::string Base64Lines(const Der& der) {
    std::string out;
    std::size_t column = 0;
    auto put = [&](char c) {
        out += c;
        if (++column == kPemLine) {
            out += '\n';
            column = 0;
        }
    };
    for (std::size_t i = 0; i < der.size(); i += 3) {
        const std::size_t n = der.size() - i < 3 ? der.size() - i : 3;
        const std::uint32_t group = (std::uint32_t{der[i]} << 16) | (n > 1 ? std::uint32_t{der[i + 1]} << 8 : 0) |
                                    (n > 2 ? std::uint32_t{der[i + 2]} : 0);
        put(kBase64[(group >> 18) & 63]);
        put(kBase64[(group >> 12) & 63]);
        put(n > 1 ? kBase64[(group >> 6) & 63] : '=');
        put(n > 2 ? kBase64[group & 63] : '=');
    }
    if (column != 0) out += '\n';
    return out;
}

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
    const std::string text =
        "-----BEGIN PUBLIC KEY-----\n" + Base64Lines(RsaPublicKeyInfo(*key)) + "-----END PUBLIC KEY-----\n";
    if (pem == nullptr || *length < text.size() + 1) {
        *length = text.size() + 1;
        return 0;
    }
    std::memcpy(pem, text.c_str(), text.size() + 1);
    *length = text.size();
    return 1;
}

} // extern "C"

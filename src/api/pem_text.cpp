// A standard PEM public key ("BEGIN PUBLIC KEY": DER SubjectPublicKeyInfo
// with rsaEncryption) from an RSA modulus and exponent.
#include "api/pem_text.h"

#include <initializer_list>
#include <vector>

namespace vorn::api {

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

// A positive INTEGER from a big-endian number: leading zero bytes dropped,
// one zero byte added when the top bit is set.
Der Integer(const std::uint8_t* field, std::size_t size) {
    std::size_t first = 0;
    while (first + 1 < size && field[first] == 0) ++first;
    Der content;
    if (size == 0 || field[first] & 0x80) content.push_back(0);
    if (size != 0) content.insert(content.end(), field + first, field + size);
    return Element(kTagInteger, content);
}

Der Concat(std::initializer_list<Der> parts) {
    Der out;
    for (const Der& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// SEQUENCE { SEQUENCE { rsaEncryption OID, NULL }, BIT STRING { SEQUENCE { INTEGER n, INTEGER e } } }
Der RsaPublicKeyInfo(const std::uint8_t* n, std::size_t nLength, const std::uint8_t* e, std::size_t eLength) {
    const Der rsaPublicKey = Element(kTagSequence, Concat({Integer(n, nLength), Integer(e, eLength)}));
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

} // namespace

std::string Pem_PublicKey(const std::uint8_t* n, std::size_t nLength, const std::uint8_t* e, std::size_t eLength) {
    return "-----BEGIN PUBLIC KEY-----\n" + Base64Lines(RsaPublicKeyInfo(n, nLength, e, eLength)) +
           "-----END PUBLIC KEY-----\n";
}

} // namespace vorn::api

/*
 * Builds a public key file from the inside out. Integer, Element and Concat each return a finished
 * byte string, which the next level wraps, because a DER length can be written only once its
 * content is complete. Der_RsaPublicKeyInfo nests them into the key structure, and Pem_PublicKey
 * turns that into text.
 */
#include "pem.h"

#include "text_codec.h"

namespace vorn::cli {

namespace {

using Der = std::vector<std::uint8_t>;

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;
// 1.2.840.113549.1.1.1
constexpr std::uint8_t kRsaEncryptionOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// Uses the shortest length form, as DER demands: 5 is 05, 200 is 81 C8, 300 is 82 01 2C. Content
// must stay below 65536 bytes, since only two length bytes are written.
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
    // The search stops before the last byte, so an all-zero field still yields the integer 0. size
    // must be at least 1.
    std::size_t first = 0;
    while (first + 1 < size && field[first] == 0) ++first;
    Der content;
    // Without the extra byte 0x80 would read as negative; it is encoded as 02 02 00 80.
    if (field[first] & 0x80) content.push_back(0);
    content.insert(content.end(), field + first, field + size);
    return Element(kTagInteger, content);
}

Der Concat(std::initializer_list<Der> parts) {
    Der out;
    for (const Der& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace

std::vector<std::uint8_t> Der_RsaPublicKeyInfo(const RsaPublicKey& key) {
    const Der rsaPublicKey = Element(kTagSequence, Concat({Integer(key.modulus, sizeof key.modulus),
                                                           Integer(key.exponent, sizeof key.exponent)}));
    const Der algorithm = Element(kTagSequence, Concat({Element(kTagOid, Der(std::begin(kRsaEncryptionOid),
                                                                             std::end(kRsaEncryptionOid))),
                                                        Element(kTagNull, {})}));
    Der bits{0}; // no unused bits
    bits.insert(bits.end(), rsaPublicKey.begin(), rsaPublicKey.end());
    return Element(kTagSequence, Concat({algorithm, Element(kTagBitString, bits)}));
}

std::string Pem_PublicKey(const RsaPublicKey& key) {
    const Der der = Der_RsaPublicKeyInfo(key);
    // The end marker follows directly, so the encoder has to finish its last line with a newline.
    return "-----BEGIN PUBLIC KEY-----\n" + Base64_Encode(der.data(), der.size(), 64) + "-----END PUBLIC KEY-----\n";
}

} // namespace vorn::cli

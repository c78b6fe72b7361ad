#include "rsa_key_file.h"

#include <cstring>
#include <string_view>

#include "text_codec.h"

namespace vorn::cli {

namespace {

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;
// 1.2.840.113549.1.1.1
constexpr std::uint8_t kRsaEncryptionOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// A window on DER bytes; every read stays inside it.
struct Der {
    const std::uint8_t* data;
    std::size_t size;
};

struct Element {
    std::uint8_t tag;
    Der content;
};

// Reads one element at the front of *in and advances past it.
bool Next(Der* in, Element* element, std::string* error) {
    if (in->size < 2) return *error = "the DER ends inside an element", false;
    const std::uint8_t tag = in->data[0];
    if ((tag & 0x1F) == 0x1F) return *error = "a DER tag of more than one byte", false;
    std::size_t length = in->data[1];
    std::size_t header = 2;
    if (length == 0x80) return *error = "an indefinite DER length", false;
    if (length > 0x80) {
        const std::size_t count = length & 0x7F;
        if (count > 3) return *error = "a DER length of more than three bytes", false;
        if (in->size < 2 + count) return *error = "the DER ends inside a length", false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | in->data[2 + i];
        if (in->data[2] == 0 || length < 0x80) return *error = "a DER length not in its shortest form", false;
        header += count;
    }
    if (length > in->size - header) return *error = "a DER element longer than what holds it", false;
    *element = {tag, {in->data + header, length}};
    in->data += header + length;
    in->size -= header + length;
    return true;
}

bool Expect(Der* in, std::uint8_t tag, Der* content, const char* what, std::string* error) {
    Element element{};
    if (!Next(in, &element, error)) return false;
    if (element.tag != tag) return *error = std::string("not a DER RSA private key: ") + what + " expected", false;
    *content = element.content;
    return true;
}

// A non-negative INTEGER in its shortest form, without the sign byte.
bool Integer(Der* in, const char* name, Der* value, std::string* error) {
    Der content{};
    if (!Expect(in, kTagInteger, &content, name, error)) return false;
    if (content.size == 0) return *error = std::string("the ") + name + " is an empty integer", false;
    if (content.data[0] & 0x80) return *error = std::string("the ") + name + " is negative", false;
    if (content.size > 1 && content.data[0] == 0 && !(content.data[1] & 0x80)) {
        return *error = std::string("the ") + name + " is not in its shortest DER form", false;
    }
    if (content.size > 1 && content.data[0] == 0) {
        ++content.data;
        --content.size;
    }
    *value = content;
    return true;
}

bool IsZero(const Der& value) { return value.size == 1 && value.data[0] == 0; }

unsigned Bits(const Der& value) {
    if (value.size == 0 || IsZero(value)) return 0;
    unsigned bits = static_cast<unsigned>(value.size) * 8;
    for (std::uint8_t top = value.data[0]; !(top & 0x80); top = static_cast<std::uint8_t>(top << 1)) --bits;
    return bits;
}

bool Place(const Der& value, std::uint8_t* field, std::size_t width, const char* name, std::string* error) {
    if (value.size > width) return *error = std::string("the ") + name + " is too long for a key-pair slot", false;
    std::memset(field, 0, width);
    std::memcpy(field + width - value.size, value.data, value.size);
    return true;
}

// RSAPrivateKey (PKCS #1): version 0, n, e, d, p, q, d mod (p-1), d mod (q-1),
// q^-1 mod p. The library computes the last three itself from p, q and d.
bool ParsePkcs1(Der der, RsaPrivateNumbers* key, std::string* error) {
    Der body{};
    if (!Expect(&der, kTagSequence, &body, "a SEQUENCE", error)) return false;
    if (der.size != 0) return *error = "bytes after the DER RSA private key", false;
    Der version{}, n{}, e{}, d{}, p{}, q{}, dp{}, dq{}, qinv{};
    if (!Integer(&body, "version", &version, error)) return false;
    if (!IsZero(version)) return *error = "a multi-prime RSA key (version 1); a key-pair slot takes two primes", false;
    if (!Integer(&body, "modulus", &n, error) || !Integer(&body, "public exponent", &e, error) ||
        !Integer(&body, "private exponent", &d, error) || !Integer(&body, "first prime", &p, error) ||
        !Integer(&body, "second prime", &q, error) || !Integer(&body, "first CRT exponent", &dp, error) ||
        !Integer(&body, "second CRT exponent", &dq, error) || !Integer(&body, "CRT coefficient", &qinv, error)) {
        return false;
    }
    if (body.size != 0) return *error = "more than the nine integers of an RSA private key", false;
    const unsigned bits = Bits(n);
    if (bits != VORN_RSA_BITS) {
        return *error = "a " + std::to_string(bits) + "-bit key; a key-pair slot takes 1024-bit keys", false;
    }
    if (Bits(e) < 2 || !(e.data[e.size - 1] & 1)) return *error = "the public exponent is not an odd number above 1", false;
    if (IsZero(d) || IsZero(p) || IsZero(q)) return *error = "a zero private exponent or prime", false;
    key->bits = bits;
    return Place(n, key->modulus, sizeof key->modulus, "modulus", error) &&
           Place(e, key->public_exponent, sizeof key->public_exponent, "public exponent", error) &&
           Place(d, key->private_exponent, sizeof key->private_exponent, "private exponent", error) &&
           Place(p, key->prime1, sizeof key->prime1, "first prime", error) &&
           Place(q, key->prime2, sizeof key->prime2, "second prime", error);
}

// PrivateKeyInfo (PKCS #8): version 0 or 1, AlgorithmIdentifier
// rsaEncryption (NULL parameters), OCTET STRING with the PKCS #1 key, then
// optional attributes and public key, which are not needed.
bool ParsePkcs8(Der der, RsaPrivateNumbers* key, std::string* error) {
    Der body{};
    if (!Expect(&der, kTagSequence, &body, "a SEQUENCE", error)) return false;
    if (der.size != 0) return *error = "bytes after the DER private key", false;
    Der version{}, algorithm{}, oid{}, inner{};
    if (!Integer(&body, "version", &version, error)) return false;
    if (version.size != 1 || version.data[0] > 1) return *error = "an unknown private key version", false;
    if (!Expect(&body, kTagSequence, &algorithm, "the key's algorithm", error)) return false;
    if (!Expect(&algorithm, kTagOid, &oid, "the algorithm's identifier", error)) return false;
    if (oid.size != sizeof kRsaEncryptionOid || std::memcmp(oid.data, kRsaEncryptionOid, oid.size) != 0) {
        return *error = "not an RSA key (a key-pair slot takes RSA keys only)", false;
    }
    if (algorithm.size != 0) {
        Der parameters{};
        if (!Expect(&algorithm, kTagNull, &parameters, "NULL parameters", error)) return false;
        if (parameters.size != 0 || algorithm.size != 0) return *error = "unexpected RSA algorithm parameters", false;
    }
    if (!Expect(&body, kTagOctetString, &inner, "the private key", error)) return false;
    while (body.size != 0) {
        Element extra{};
        if (!Next(&body, &extra, error)) return false;
        if (extra.tag != 0xA0 && extra.tag != 0x81 && extra.tag != 0xA1) return *error = "unexpected data in the private key", false;
    }
    return ParsePkcs1(inner, key, error);
}

bool StartsWith(const Bytes& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

std::size_t Find(const Bytes& text, std::string_view needle, std::size_t from) {
    if (needle.size() > text.size()) return std::string::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (std::memcmp(text.data() + i, needle.data(), needle.size()) == 0) return i;
    }
    return std::string::npos;
}

} // namespace

bool Pem_Decode(const Bytes& text, const std::string& label, Bytes* der, std::string* error) {
    const std::string begin = "-----BEGIN " + label + "-----";
    const std::string end = "-----END " + label + "-----";
    const std::size_t start = Find(text, begin, 0);
    if (start == std::string::npos) return false;
    const std::size_t bodyStart = start + begin.size();
    const std::size_t stop = Find(text, end, bodyStart);
    if (stop == std::string::npos) return *error = "the PEM text has no " + end + " line", false;
    const std::string_view body(reinterpret_cast<const char*>(text.data()) + bodyStart, stop - bodyStart);
    if (body.find(':') != std::string_view::npos) return *error = "an encrypted PEM key; decrypt it first (openssl pkey)", false;
    if (!Base64_Decode(body, der, error, Base64Tail::kAnyBits)) return *error = "the PEM text: " + *error, false;
    return true;
}

bool RsaKeyFile_Parse(const Bytes& file, RsaPrivateNumbers* key, std::string* error) {
    std::memset(key, 0, sizeof *key);
    Bytes der;
    bool ok = false;
    if (Find(file, "-----BEGIN ENCRYPTED PRIVATE KEY-----", 0) != std::string::npos) {
        *error = "an encrypted PEM key; decrypt it first (openssl pkey)";
    } else if (Pem_Decode(file, "RSA PRIVATE KEY", &der, error)) {
        ok = ParsePkcs1({der.data(), der.size()}, key, error);
    } else if (error->empty() && Pem_Decode(file, "PRIVATE KEY", &der, error)) {
        ok = ParsePkcs8({der.data(), der.size()}, key, error);
    } else if (error->empty() && StartsWith(file, "-----BEGIN")) {
        *error = "not a PEM private key (BEGIN RSA PRIVATE KEY or BEGIN PRIVATE KEY)";
    } else if (error->empty()) {
        // DER: PKCS #8 has a SEQUENCE after the version, PKCS #1 an INTEGER.
        std::string pkcs8Error;
        ok = ParsePkcs8({file.data(), file.size()}, key, &pkcs8Error);
        if (!ok) ok = ParsePkcs1({file.data(), file.size()}, key, error);
        if (!ok && error->find("expected") != std::string::npos) *error = pkcs8Error;
    }
    if (!ok) Wipe(key, sizeof *key);
    return ok;
}

} // namespace vorn::cli

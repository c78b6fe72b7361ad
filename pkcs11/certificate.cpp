#include "certificate.h"

namespace vorn::p11 {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kVersionTag = 0xA0;  // [0] EXPLICIT

// One DER element: its tag, where its content is, and where it ends.
struct Element {
    uint8_t tag = 0;
    std::size_t start = 0;    // the tag's offset
    std::size_t content = 0;  // the content's offset
    std::size_t end = 0;      // one past the content
};

// Reads the element at `at` within [0, limit); definite lengths only, at
// most four length bytes, and never past the limit.
bool Read(const uint8_t* der, std::size_t limit, std::size_t at, Element* element) {
    if (at + 2 > limit) return false;
    element->start = at;
    element->tag = der[at];
    if ((element->tag & 0x1F) == 0x1F) return false;  // multi-byte tags do not occur here
    std::size_t length = der[at + 1];
    std::size_t offset = at + 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || offset + count > limit) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | der[offset + i];
        offset += count;
    }
    if (length > limit - offset) return false;
    element->content = offset;
    element->end = offset + length;
    return true;
}

std::vector<uint8_t> Whole(const uint8_t* der, const Element& element) {
    return std::vector<uint8_t>(der + element.start, der + element.end);
}

} // namespace

bool ParseCertificate(const uint8_t* der, std::size_t length, CertificateParts* parts) {
    Element certificate, tbs, field;
    if (der == nullptr || !Read(der, length, 0, &certificate) || certificate.tag != kSequence ||
        certificate.end != length) {
        return false;
    }
    if (!Read(der, certificate.end, certificate.content, &tbs) || tbs.tag != kSequence) return false;
    std::size_t at = tbs.content;
    if (!Read(der, tbs.end, at, &field)) return false;
    if (field.tag == kVersionTag) {
        at = field.end;
        if (!Read(der, tbs.end, at, &field)) return false;
    }
    if (field.tag != kInteger || field.end == field.content) return false;
    parts->serial = Whole(der, field);
    // signature algorithm, issuer, validity, subject
    Element algorithm, issuer, validity, subject;
    if (!Read(der, tbs.end, field.end, &algorithm) || algorithm.tag != kSequence ||
        !Read(der, tbs.end, algorithm.end, &issuer) || issuer.tag != kSequence ||
        !Read(der, tbs.end, issuer.end, &validity) || validity.tag != kSequence ||
        !Read(der, tbs.end, validity.end, &subject) || subject.tag != kSequence) {
        return false;
    }
    parts->issuer = Whole(der, issuer);
    parts->subject = Whole(der, subject);
    return true;
}

} // namespace vorn::p11

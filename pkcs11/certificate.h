// The parts of a DER X.509 certificate a certificate object shows: its
// subject, issuer and serial number, each as its whole DER encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::p11 {

struct CertificateParts {
    std::vector<uint8_t> subject;  // Name
    std::vector<uint8_t> issuer;   // Name
    std::vector<uint8_t> serial;   // INTEGER, tag and length included
};

// False when the bytes are not one DER certificate (nothing after it).
bool ParseCertificate(const uint8_t* der, std::size_t length, CertificateParts* parts);

} // namespace vorn::p11

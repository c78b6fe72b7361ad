// The per-user store of what the dongle cannot hold: labels and IDs of key
// pairs and the certificates that go with them, one file per dongle (by
// serial number) in $XDG_DATA_HOME/vorn/pkcs11 (~/.local/share/vorn/pkcs11),
// on Windows in %LOCALAPPDATA%\Vorn\pkcs11 (store_files.h).
//
// Directories and files are made for this user alone (0700 and 0600, or an
// access list); a directory or file owned by another user or open to others
// is refused, and so is one that does not parse (it is left as it is). A
// change is a read-modify-write under a lock file (bounded wait) and lands
// by rename, so readers never see half a file and two writers never lose
// each other's change.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn::p11 {

using Bytes = std::vector<uint8_t>;

// A key pair's label and ID, valid while the key pair's modulus is the one
// recorded: a key pair replaced elsewhere shows its defaults again.
struct PairRecord {
    int pair = 0;  // 1..3
    Bytes modulus;
    bool hasId = false;
    Bytes id;
    bool hasLabel = false;
    std::string label;
};

struct CertRecord {
    int number = 0;  // 1..kMaxCertificates, names the object's handle
    Bytes id;
    std::string label;
    Bytes value;  // the DER certificate
};

struct TokenRecords {
    std::vector<PairRecord> pairs;
    std::vector<CertRecord> certs;
};

inline constexpr int kMaxCertificates = 200;
inline constexpr std::size_t kMaxRecordValue = 64 * 1024;  // a label, an ID or a certificate

// The records of a dongle; none when it has no file yet. A refused or
// unreadable store is CKR_FUNCTION_FAILED (said once on standard error).
CK_RV Store_Read(uint32_t serial, TokenRecords* records);
// Changes the records of a dongle: `change` gets what is there and returns
// CKR_OK to write its result.
CK_RV Store_Update(uint32_t serial, const std::function<CK_RV(TokenRecords&)>& change);

// The file format, for tests of the parser.
std::string Store_Format(const TokenRecords& records);
bool Store_Parse(const std::string& text, TokenRecords* records);

} // namespace vorn::p11

/*
 * Turns a token's key pair and certificate records into lines of text and back, and runs reads and
 * changes of that text through StoreFiles_Read and StoreFiles_Update. A read parses what the file
 * holds; a change parses it, lets the caller edit the records in memory, then formats them again
 * as the new text. One bad line makes the whole file count as not understood. The only state kept
 * between calls is the set of messages already said.
 */
#include "store.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>

#include "store_files.h"

namespace vorn::p11 {
namespace {

constexpr const char* kMagic = "vorn-pkcs11-store 1";

// ------------------------------------------------------------- the format

std::string Hex(const void* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string text;
    text.reserve(1 + 2 * length);
    text += 'x';
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "x" and hex digits; "-" for an absent value (present false).
bool Unhex(const std::string& word, Bytes* out, bool* present = nullptr) {
    out->clear();
    // Only a caller that passes present accepts "-"; for others it falls through to the x check
    // and is refused, so a certificate's ID and label may be empty but not absent.
    if (word == "-" && present != nullptr) {
        *present = false;
        return true;
    }
    // An x plus two digits per byte gives an odd length: "x4a0f" has 5 characters for 2 bytes, and
    // "x" alone is an empty value. The size limit is checked before any byte is decoded.
    if (word.empty() || word[0] != 'x' || word.size() % 2 != 1 || (word.size() - 1) / 2 > kMaxRecordValue) return false;
    for (std::size_t i = 1; i < word.size(); i += 2) {
        const int high = Nibble(word[i]);
        const int low = Nibble(word[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    if (present != nullptr) *present = true;
    return true;
}

bool Number(const std::string& word, int low, int high, int* value) {
    // Four digits at most keep number at 9999 or below, so the sum cannot overflow before the
    // range check.
    if (word.empty() || word.size() > 4) return false;
    int number = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    if (number < low || number > high) return false;
    *value = number;
    return true;
}

bool ParsePair(std::istringstream& words, TokenRecords* records) {
    std::string number, modulus, id, label, extra;
    // A missing field and a surplus one both refuse the line.
    if (!(words >> number >> modulus >> id >> label) || (words >> extra)) return false;
    PairRecord record;
    Bytes labelBytes;
    if (!Number(number, 1, 3, &record.pair) || !Unhex(modulus, &record.modulus) || record.modulus.empty() ||
        !Unhex(id, &record.id, &record.hasId) || !Unhex(label, &labelBytes, &record.hasLabel)) {
        return false;
    }
    // Each pair number may occur once; a second line for it refuses the file instead of replacing
    // the first.
    for (const PairRecord& other : records->pairs) {
        if (other.pair == record.pair) return false;
    }
    record.label.assign(labelBytes.begin(), labelBytes.end());
    records->pairs.push_back(std::move(record));
    return true;
}

bool ParseCert(std::istringstream& words, TokenRecords* records) {
    std::string number, id, label, value, extra;
    if (!(words >> number >> id >> label >> value) || (words >> extra)) return false;
    CertRecord record;
    Bytes labelBytes;
    if (!Number(number, 1, kMaxCertificates, &record.number) || !Unhex(id, &record.id) || !Unhex(label, &labelBytes) ||
        !Unhex(value, &record.value) || record.value.empty()) {
        return false;
    }
    for (const CertRecord& other : records->certs) {
        if (other.number == record.number) return false;
    }
    record.label.assign(labelBytes.begin(), labelBytes.end());
    records->certs.push_back(std::move(record));
    return true;
}

} // namespace

std::string Store_Format(const TokenRecords& records) {
    std::string text = std::string(kMagic) + "\n";
    for (const PairRecord& pair : records.pairs) {
        text += "pair " + std::to_string(pair.pair) + " " + Hex(pair.modulus.data(), pair.modulus.size()) + " " +
                (pair.hasId ? Hex(pair.id.data(), pair.id.size()) : "-") + " " +
                (pair.hasLabel ? Hex(pair.label.data(), pair.label.size()) : "-") + "\n";
    }
    for (const CertRecord& cert : records.certs) {
        text += "cert " + std::to_string(cert.number) + " " + Hex(cert.id.data(), cert.id.size()) + " " +
                Hex(cert.label.data(), cert.label.size()) + " " + Hex(cert.value.data(), cert.value.size()) + "\n";
    }
    return text;
}

bool Store_Parse(const std::string& text, TokenRecords* records) {
    *records = TokenRecords{};
    std::istringstream lines(text);
    std::string line;
    // An empty file fails here too, so a file that exists but holds nothing is treated differently
    // from no file at all.
    if (!std::getline(lines, line) || line != kMagic) return false;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "pair") {
            if (!ParsePair(words, records)) return false;
        } else if (kind == "cert") {
            if (!ParseCert(words, records)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void Store_SayOnce(const std::string& text) {
    static std::mutex lock;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> guard(lock);
    // insert reports false for a text already in the set. The lock is held through the print, so
    // two threads with the same text print it once.
    if (!said.insert(text).second) return;
    std::fprintf(stderr, "libvorn-pkcs11: %s\n", text.c_str());
}

namespace {

// Store_Parse can fail after it has added some records, so they are dropped here before the error
// goes back.
CK_RV ParseFile(uint32_t serial, const std::string& text, TokenRecords* records) {
    if (Store_Parse(text, records)) return CKR_OK;
    Store_SayOnce("store file " + std::to_string(serial) + ": not understood; left as it is and not used");
    *records = TokenRecords{};
    return CKR_FUNCTION_FAILED;
}

} // namespace

CK_RV Store_Read(uint32_t serial, TokenRecords* records) {
    *records = TokenRecords{};
    std::string text;
    bool exists = false;
    const CK_RV rv = StoreFiles_Read(serial, &text, &exists);
    if (rv != CKR_OK || !exists) return rv;
    return ParseFile(serial, text, records);
}

CK_RV Store_Update(uint32_t serial, const std::function<CK_RV(TokenRecords&)>& change) {
    return StoreFiles_Update(serial, [&](std::string& text, bool exists) {
        TokenRecords records;
        // A file that does not parse ends the update before change runs, so nothing is written
        // over it. Without a file, change starts from empty records.
        CK_RV rv = exists ? ParseFile(serial, text, &records) : CKR_OK;
        if (rv == CKR_OK) rv = change(records);
        if (rv != CKR_OK) return rv;
        text = Store_Format(records);
        // Reading refuses a file above this same size, so a larger text must not land or the store
        // could no longer be read. The error keeps the old file, though text has already been
        // replaced in memory.
        return text.size() > kStoreMaxFileBytes ? CKR_DEVICE_MEMORY : CKR_OK;
    });
}

} // namespace vorn::p11

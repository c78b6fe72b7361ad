/*
 * Translates the results of three layers into the API's error codes and explains those codes in
 * words. Both directions read the same ErrorMap table: ErrorMap_Lookup goes from a kind and
 * internal code to an API code, ErrorMap_ApiText from an API code to a text. The lookup returns a
 * default code per kind when no row matches, and DefaultText holds the wording for those defaults.
 * The texts are joined from the rows at the first request and then kept, so an edited row changes
 * both directions at once.
 */
#include "dongle/error_map.h"

#include <string>
#include <vector>

namespace vorn {

namespace {

// Rows have to name this array itself rather than repeat its wording, because JoinedMeaning
// recognises a reserved row by the address of its text.
constexpr char kReserved[] = "reserved; no operation of this client produces it";
constexpr char kCardOwn[] = "a status word of the card's own";
constexpr char kAppletRefused[] = "the card program refused the request with this status";

} // namespace

// Row order matters only for readers: each (kind, code) pair occurs once.
// Status words carry their ISO 7816-4 names; applet status bytes without a
// text of their own are refusals the card program does not explain,
// host-cryptography codes without one are reserved.
const ErrorMapEntry ErrorMap[kErrorMapSize] = {
    {kErrorKindCard, 0x3, -1, "the link to the device failed"},
    {kErrorKindCard, 0x4, -1, kReserved},
    {kErrorKindApplet, 0x82, -2, "the request carries the wrong access value"},
    {kErrorKindApplet, 0x85, -4, "the lock code differs from the one that locked the data area or key-pair slot"},
    {kErrorKindCard, 0x14, -7, "the card record lacks the protocol the session needs"},
    {kErrorKindCard, 0x6A81, -7, "function not supported (also the card layer's answer when the card's version lacks a control operation)"},
    {kErrorKindApplet, 0x84, -9, "the data area or key-pair slot is locked"},
    {kErrorKindApplet, 0x40, -10, kAppletRefused},
    {kErrorKindCard, 0x12, -25, kReserved},
    {kErrorKindCard, 0x1, -50, kReserved},
    {kErrorKindCard, 0x2, -51, "a bad argument, no open session, or an operation the card's state or version does not offer"},
    {kErrorKindCard, 0x5, -52, "the device is held by a session that does not share it, or cannot be opened"},
    {kErrorKindCard, 0x6, -53, kReserved},
    {kErrorKindCard, 0x11, -54, "an output buffer is too small for the answer"},
    {kErrorKindCard, 0x13, -55, "the security settings of the device lock could not be prepared"},
    {kErrorKindCard, 0x20, -56, "the card's state does not allow the operation"},
    {kErrorKindCard, 0x21, -57, "a new file fails the card's placement rule"},
    {kErrorKindCard, 0x201, -58, kReserved},
    {kErrorKindCard, 0x202, -59, "the card's position check failed"},
    {kErrorKindCard, 0x203, -60, "a file size, or an offset plus a length, above 0x7FFF"},
    {kErrorKindCard, 0x204, -61, kReserved},
    {kErrorKindCard, 0x6A82, -62, "file or application not found"},
    {kErrorKindCard, 0x6982, -63, "security status not satisfied"},
    {kErrorKindCard, 0x6901, -64, kCardOwn},
    {kErrorKindCard, 0x6A80, -65, "incorrect parameters in the data field"},
    {kErrorKindCard, 0x6A84, -66, "not enough memory space in the file"},
    {kErrorKindCard, 0x6B00, -67, "wrong parameters P1-P2"},
    {kErrorKindCard, 0x6983, -68, "authentication method blocked"},
    {kErrorKindCard, 0x6981, -69, "command incompatible with the file structure"},
    {kErrorKindCard, 0x9403, -70, kCardOwn},
    {kErrorKindCard, 0x6985, -71, "conditions of use not satisfied"},
    {kErrorKindCard, 0x9303, -72, kCardOwn},
    {kErrorKindCard, 0x6700, -73, "wrong length"},
    {kErrorKindCard, 0x10000, -74, "a program on the card ended with status byte 0x01"},
    {kErrorKindCard, 0x20000, -75, "a program on the card ended with status byte 0x02"},
    {kErrorKindCard, 0x40000, -76, "a program on the card ended with status byte 0x04"},
    {kErrorKindCard, 0x80000, -77, "a program on the card ended with status byte 0x08"},
    {kErrorKindCard, 0x100000, -78, "a program on the card ended with status byte 0x10"},
    {kErrorKindCard, 0x200000, -79, "a program on the card ended with status byte 0x20"},
    {kErrorKindCard, -1, -80, "the device information read back, or a record written, has the wrong length"},
    {kErrorKindApplet, 0x02, -200, "the request was malformed: its record lengths disagree"},
    {kErrorKindApplet, 0x03, -201, "an offset, count or value outside its range (a data-area range past the area's end, a read of more than 244 bytes)"},
    {kErrorKindApplet, 0x04, -202, "the data have the wrong length for the request (a key, block, lock code or slot number of the wrong size)"},
    {kErrorKindApplet, 0x05, -203, "there is no such key-pair slot"},
    {kErrorKindApplet, 0x11, -204, "a key-blob piece outside its whole length, or a whole length the slot cannot hold"},
    {kErrorKindApplet, 0x12, -205, "the key-pair slot holds no complete key pair (none was written into it, or it is unusable)"},
    {kErrorKindApplet, 0x13, -206, "the ciphertext does not decrypt with the key pair (not below the modulus, or not PKCS #1 v1.5 padded)"},
    {kErrorKindApplet, 0x14, -207, "the ciphertext is not as long as the key pair's modulus"},
    {kErrorKindApplet, 0x15, -208, "the TDES input is empty, not whole 8-byte blocks, or its padding is wrong"},
    {kErrorKindApplet, 0x16, -209, kAppletRefused},
    {kErrorKindApplet, 0x17, -210, kAppletRefused},
    {kErrorKindApplet, 0x21, -211, kAppletRefused},
    {kErrorKindApplet, 0x22, -212, kAppletRefused},
    {kErrorKindApplet, 0x23, -213, kAppletRefused},
    {kErrorKindApplet, 0x24, -214, kAppletRefused},
    {kErrorKindApplet, 0x25, -215, kAppletRefused},
    {kErrorKindApplet, 0x26, -216, kAppletRefused},
    {kErrorKindApplet, 0x30, -217, kAppletRefused},
    {kErrorKindApplet, 0x31, -218, kAppletRefused},
    {kErrorKindApplet, 0x41, -220, kAppletRefused},
    {kErrorKindApplet, 0x81, -221, "the card program does not know the request"},
    {kErrorKindApplet, 0x83, -222, "the access code has not been verified"},
    {kErrorKindCrypto, 0x400, -300, kReserved},
    {kErrorKindCrypto, 0x401, -301, "the data do not suit the key (a block not below the modulus), or no prime was found"},
    {kErrorKindCrypto, 0x402, -302, kReserved},
    {kErrorKindCrypto, 0x403, -303, kReserved},
    {kErrorKindCrypto, 0x404, -304, kReserved},
    {kErrorKindCrypto, 0x405, -305, kReserved},
    {kErrorKindCrypto, 0x406, -306, "the message is too long for the key, or a result does not fit the buffer given"},
    {kErrorKindCrypto, 0x407, -307, "the key size is outside 508 to 1024 bits"},
    {kErrorKindCrypto, 0x408, -308, "the random pool is not seeded"},
    {kErrorKindCrypto, 0x409, -309, kReserved},
    {kErrorKindCrypto, 0x40A, -310, "a key record or key blob of unacceptable size or layout, or numbers that do not form a key pair"},
    {kErrorKindCrypto, 0x40B, -311, kReserved},
    {kErrorKindCrypto, 0x40C, -312, kReserved},
    {kErrorKindCrypto, 0x40D, -313, kReserved},
    {kErrorKindCrypto, 0x40E, -314, "a required argument is missing"},
    {kErrorKindCrypto, 0x40F, -315, kReserved},
};

// Holds the same address as the text pointers of the reserved rows, so comparing pointers is
// enough to find one.
const char* const kErrorTextReserved = kReserved;

namespace {

// None of these four codes stands in a row of the table, so they are looked up only after the
// table search has failed. A code without wording gives nullptr, for example -219, which lies
// between two used codes.
const char* DefaultText(std::int16_t apiCode) {
    switch (apiCode) {
    case kApiErrRefusedArgument: return "the API refused an argument before it addressed the dongle";
    case kApiErrCardDefault:
        return "a card-layer result without a code of its own (for example a malformed answer of the device)";
    case kApiErrAppletDefault: return "an applet status byte without a code of its own";
    case kApiErrCryptoDefault: return "a host-cryptography result without a code of its own";
    default: return nullptr;
    }
}

// The meaning of the internal codes behind an API code that occur, joined
// with "; or "; the reserved text only when all of them are reserved.
std::string JoinedMeaning(std::int16_t apiCode) {
    // For -7 two card rows match, 0x14 and 0x6A81, so the result is the missing-protocol text,
    // then the separator, then the function-not-supported text. For -25 the one matching row is
    // reserved and the reserved text comes back.
    std::string text;
    bool any = false;
    // Reads every row, so kErrorMapSize has to equal the number of rows: a larger size would add
    // zeroed rows whose text is a null pointer, and appending that to a string is undefined.
    for (const ErrorMapEntry& entry : ErrorMap) {
        if (entry.apiCode != apiCode) continue;
        any = true;
        const char* meaning = entry.text;
        if (meaning == kErrorTextReserved) continue;
        // The separator goes only before a text that follows another, so skipped reserved rows
        // leave no stray one.
        if (!text.empty()) text += "; or ";
        text += meaning;
    }
    // The flag separates a code whose rows are all reserved from a code with no row, which gives
    // an empty string.
    if (any && text.empty()) text = kErrorTextReserved;
    return text;
}

// Owns its text: ErrorMap_ApiText hands out c_str() pointers into these strings, which stay valid
// because the vector is not changed after it is built.
struct ApiText {
    std::int16_t code;
    std::string text;
};

// Built once: the texts live as long as the process, as the API promises.
const std::vector<ApiText>& ApiTexts() {
    // The language runs this initializer once even when several threads arrive together, and later
    // calls return the finished vector.
    static const std::vector<ApiText> texts = [] {
        std::vector<ApiText> all;
        for (const ErrorMapEntry& entry : ErrorMap) {
            bool seen = false;
            // Keeps one entry per API code. The second row of -7 is passed over here, but its text
            // is not lost, since JoinedMeaning already gathered it at the first: 78 rows give 77
            // entries.
            for (const ApiText& t : all) seen = seen || t.code == entry.apiCode;
            if (!seen) all.push_back({entry.apiCode, JoinedMeaning(entry.apiCode)});
        }
        return all;
    }();
    return texts;
}

} // namespace

const char* ErrorMap_ApiText(std::int16_t apiCode) {
    for (const ApiText& t : ApiTexts()) {
        if (t.code == apiCode) return t.text.c_str();
    }
    return DefaultText(apiCode);
}

// Kind and code have to match together, since the kinds reuse numbers: 0x12 is -25 from the card
// layer but -205 from an applet. A code without a row still shows its origin through the default,
// so applet status 0x50 gives -299.
std::int16_t ErrorMap_Lookup(std::int32_t kind, std::int32_t internalCode) {
    for (const ErrorMapEntry& entry : ErrorMap) {
        if (entry.kind == kind && entry.internalCode == internalCode) return entry.apiCode;
    }
    switch (kind) {
    case kErrorKindApplet: return kApiErrAppletDefault;
    case kErrorKindCrypto: return kApiErrCryptoDefault;
    // Takes in unknown kinds as well as the card's.
    default: return kApiErrCardDefault;
    }
}

} // namespace vorn

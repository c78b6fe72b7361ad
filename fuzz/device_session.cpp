/*
 * Runs a bounded random walk over the card and dongle calls, with each operation and its arguments
 * drawn from a ChoiceSource. Start takes the first enumerated card, opens it and makes a device
 * from it. The main loop then turns each operation byte into a call on the shared Session record,
 * on the device list or on the current device, and checks after each step that no lock is still
 * held. Results of the operations are mostly ignored, since the walk looks for memory errors,
 * leaked locks and secrets in traces. Finish closes what the walk left open.
 */
#include "fuzz/device_session.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "card/card_commands.h"
#include "card/card_control.h"
#include "card/card_exchange.h"
#include "card/card_execute.h"
#include "card/card_files.h"
#include "card/card_get_data.h"
#include "card/card_session.h"
#include "card/card_verify.h"
#include "dongle/vorn_dongle.h"
#include "fuzz/fake_os.h"
#include "vorn_settings.h"

namespace vorn::fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

// One operation per step; a long input cannot make a run last without bound.
constexpr int kMaxSteps = 200;

// Argument tables: the values that matter (boundaries, the valid ones) and,
// for the entry one past the table, a value taken from the choices.
constexpr std::uint32_t kControlCodes[] = {
    kCtlReadInfo,     kCtlRequest4,      kCtlLedOff,       kCtlGetState,     kCtlGetGusn,
    kCtlGetStateNibble, kCtlLedBlink,    kCtlGetItem08,    kCtlWriteProductName, kCtlGetItem0AHead,
    kCtlGetItem0ATail, kCtlGetTime,      kCtlCmd3AQuery,   kCtlCmd3AWrite,   kCtlWriteTable,
    kCtlGetItem03,    kCtlFileInfo,      kCtlCmd3AClear,   kCtlRequest7Zero, kCtlRequest7AA,
    0,                99};
constexpr std::uint32_t kInputLengths[] = {0, 1, 4, 8, 13, kTableInputLength};
constexpr std::uint32_t kCapacities[] = {0, 1, 2, 4, 8, 36, 56, 255, 400};
// nullptr: what command 3A takes.
constexpr const char* kFileIds[] = {"3f04", "ab03", "1234", "ff01", "12345678", "3f00", "",     "zz12",
                                    "0001", "1234abcd", "a\\bc", "5678", "ab12", "cd34", nullptr};
// A choice past this table takes two more bytes, so offsets up to 0xFFFF can be reached; 0x7FFF
// and 0x8000 sit on either side of the signed 16-bit limit.
constexpr std::uint32_t kOffsets[] = {0, 1, 203, 0x7FFF, 0x8000};
// 256 and 704: the host key records a key file is made from.
constexpr std::uint32_t kContentLengths[] = {0, 1, 8, 136, 203, 204, 256, 267, 330, 406, 704};
constexpr std::uint32_t kFileSizes[] = {0, 8, 136, 267, 330, 0x7FFF, 0x8000};
constexpr std::uint32_t kFileOps[] = {kFileOpCreate, kFileOpWrite, kFileOpKeyPair, kFileOpCmd3A};
constexpr std::uint32_t kFileFlags[] = {0, kAccessFlagF0, kFillerFlag, kFillerFlag | kAccessFlagF0};
constexpr std::uint32_t kFileTypes[] = {6, 7, 8, 9, 11};
constexpr const char* kAppletIds[] = {kAppletMain, kAppletCrypto, kAppletTimer, "3f00", "AB03", "xyz", ""};
constexpr std::uint32_t kExecuteInputs[] = {0, 1, 15, 250, 251};
constexpr std::uint32_t kGetDataItems[] = {2, 3, 4, 6, 7, 8, 9, 0x0A, 0x0B};
constexpr std::uint32_t kKeyReferences[] = {kKeyRefAccessCode, kKeyRefTripleKey};
constexpr std::uint32_t kSecretLengths[] = {8, 24, 0, 7};
constexpr std::uint32_t kApduLengths[] = {0, 4, 5, 6, 20, 255, 256};
// The signed tables are read through S16, so each value must fit in 16 bits; the fallback there
// can also give other negative numbers.
constexpr std::int32_t kAreaOffsets[] = {0, 10, 255, 256, -1, 1023, 1024};
constexpr std::int32_t kAreaLengths[] = {0, 1, 4, 100, 244, 245, 1000, -1};
constexpr std::int32_t kFieldCounts[] = {0, 1, 16, 64, 65, -1};
constexpr std::int32_t kTextLengths[] = {0, 1, 3, 235, 236, -1};
constexpr std::int32_t kDigestCapacities[] = {0, 19, 20, 21, 255};
constexpr std::int32_t kTdesInputs[] = {0, 8, 100, 235, 236, -1};
// There is no -1 here, and the table is read only with Pick, which yields nothing outside it.
// GenerateRsa relies on that to stay away from the key files.
constexpr std::int32_t kKeyPairs[] = {0, 1, 2, 3, -2};
constexpr std::int32_t kWholeLengths[] = {330, 136, 0, 331, 245};
// Offsets and lengths are drawn independently. Against a whole of 330, offset 130 with length 200
// ends exactly at the end, while offset 200 with length 200 runs 70 bytes past it.
constexpr std::int32_t kPieceOffsets[] = {0, 130, 200, 330};
constexpr std::int32_t kPieceLengths[] = {0, 1, 130, 136, 200, 235, 236};
constexpr std::int32_t kMessageLengths[] = {0, 1, 100, 117, 118, -1};
constexpr std::int32_t kCipherLengths[] = {0, 127, 128, 234, 235, -1};
constexpr std::int32_t kPlainCapacities[] = {0, 1, 117, 128, 246};

// Both steps are odd, so a pattern goes through all 256 byte values before it repeats.
// Neighbouring bytes differ by 31 in a plain pattern and by 37 in a secret one, modulo 256, which
// is what keeps the two apart.
constexpr std::uint8_t kPlainStep = 31;
constexpr std::uint8_t kSecretStep = 37;

// The state that lasts from one step to the next. Every argument is read through it in a fixed
// order, so adding, removing or reordering a read changes what all later bytes of a recorded input
// mean.
struct Session {
    explicit Session(ChoiceSource& source) : in(source) {}
    ChoiceSource& in;
    // All zero until Start or Enumerate copies a record in; the card operations run on it even
    // then.
    CardInfo card{};
    // Tells Finish whether there is a real record whose opens have to be closed.
    bool haveCard = false;
    std::unique_ptr<DongleDevice> owned;
    // Does not own what it points to, so it must be set again whenever the list is rebuilt or
    // cleared, or the owned device is replaced; otherwise the next device operation would use a
    // destroyed object.
    DongleDevice* current = nullptr; // the owned device or the list's first
    bool generated = false;          // key generation is slow: once per session

    std::uint8_t B() { return in.Byte(); }
    void Secret(const Bytes& bytes) { in.Secret(bytes.data(), bytes.size()); }
    void Secret(const std::uint8_t* bytes, std::size_t size) { in.Secret(bytes, size); }
    std::uint16_t U16() {
        // The low byte is read in its own statement because the operands of | have no fixed order.
        // Bytes 0x34 then 0x12 give 0x1234.
        const std::uint8_t low = B();
        return static_cast<std::uint16_t>(low | B() << 8);
    }
    // An entry of the table or, for the index one past it, a value read from
    // the choices after the index (and only then), so that a scripted session
    // gives the index first.
    template <typename T, std::size_t N, typename Read>
    T PickOr(const T (&table)[N], Read fromChoices) {
        // With the five entries of kOffsets the index is taken modulo 6: a byte of 7 gives index 1
        // and the value 1, while a byte of 5 gives index 5 and reads the value from the choices.
        const std::size_t index = B() % (N + 1);
        return index < N ? table[index] : static_cast<T>(fromChoices());
    }
    template <typename T, std::size_t N>
    T PickOrByte(const T (&table)[N]) {
        // The fallback covers only 0 to 255; larger values come from the table alone.
        return PickOr(table, [this] { return B(); });
    }
    template <typename T, std::size_t N>
    T PickOrU16(const T (&table)[N]) {
        return PickOr(table, [this] { return U16(); });
    }
    template <typename T, std::size_t N>
    T Pick(const T (&table)[N]) {
        // No fallback here: the result is always a table entry. This suits the string tables and
        // the arguments that must stay within a known set.
        return table[B() % N];
    }
    // Arguments that hold no decision: a pattern from one choice byte.
    Bytes Pattern(std::size_t length, std::uint8_t step = kPlainStep) {
        Bytes bytes(length);
        // The seed is read even for length 0, so a pattern costs one choice byte whatever its
        // length. Seed 240 with step 31 gives 240, 15, 46, as the sum wraps at 256.
        const std::uint8_t seed = B();
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + step * i);
        return bytes;
    }
    // A secret's pattern: another step, so that no run of two or more bytes
    // of it equals one of a plain pattern, which a trace may show.
    Bytes SecretPattern(std::size_t length) {
        Bytes bytes = Pattern(length, kSecretStep);
        // Announced before the caller can pass the bytes on, so the source knows the secret by the
        // time a trace line could show it.
        Secret(bytes);
        return bytes;
    }
    Bytes HexText(std::size_t length) {
        static constexpr char kDigits[] = "0123456789abcdef";
        Bytes bytes(length);
        // Takes one choice byte per character, unlike Pattern, so a long text uses up much of the
        // input.
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(kDigits[B() % 16]);
        return bytes;
    }
    std::int16_t S16Pick(const std::int32_t* table, std::size_t n) {
        const std::size_t index = B() % (n + 1);
        // The 16-bit fallback is reinterpreted as signed: 0xFFFE becomes -2.
        return static_cast<std::int16_t>(index < n ? table[index] : static_cast<std::int16_t>(U16()));
    }
    template <std::size_t N>
    std::int16_t S16(const std::int32_t (&table)[N]) {
        return S16Pick(table, N);
    }
};

// An output buffer of exactly the capacity, so that any write past it is caught.
struct Output {
    explicit Output(std::size_t capacity) : bytes(capacity) {}
    // For capacity 0 the callee still gets a valid pointer, so it sees a non-null buffer with no
    // room rather than a missing one.
    std::uint8_t* data() { return bytes.empty() ? &none : bytes.data(); }
    Bytes bytes;
    std::uint8_t none = 0;
};

// The opposite of Output for empty buffers: a zero length comes with a null pointer. It is spelled
// out because data() of an empty vector may or may not be null.
std::uint8_t* DataOrNull(Bytes& bytes) { return bytes.empty() ? nullptr : bytes.data(); }

// Prints the number in decimal and keeps the first kAccessCodeBytes characters without a
// terminator. That count must not exceed the 16 characters of the local buffer, which is wiped
// before returning.
Bytes AccessCodeDigits() {
    char text[16];
    std::snprintf(text, sizeof text, "%ld", kAccessCodeNumber);
    Bytes digits(text, text + kAccessCodeBytes);
    explicit_bzero(text, sizeof text);
    return digits;
}

void CardControl(Session& s) {
    const std::uint32_t code = s.PickOrByte(kControlCodes);
    const std::uint32_t inputLength = s.PickOrByte(kInputLengths);
    // The low bit of one byte decides between hex digits and a plain pattern, so codes that parse
    // text and codes that take raw bytes both get plausible input.
    Bytes input = s.B() % 2 == 0 ? s.HexText(inputLength) : s.Pattern(inputLength);
    const std::uint32_t capacity = s.PickOrByte(kCapacities);
    Bytes output(capacity);
    std::uint32_t outputLength = 0;
    // One time in four the length pointer is null, to exercise calls that do not ask for the
    // length. This is the only read in the argument list, so the order of evaluation does not
    // matter.
    Card_Control(&s.card, code, DataOrNull(input), inputLength, DataOrNull(output), capacity,
                 s.B() % 4 == 0 ? nullptr : &outputLength);
}

void FileControl(Session& s) {
    // May be null, one of the entries of kFileIds.
    const char* fileId = s.Pick(kFileIds);
    const std::uint32_t offset = s.PickOrU16(kOffsets);
    // Drawn separately from the offset and the file size, so content that does not fit the stated
    // file is tried too.
    const std::uint32_t contentLength = s.PickOrByte(kContentLengths);
    Bytes content = s.SecretPattern(contentLength); // what a file holds is masked, a key file's above all
    const std::uint32_t fileSize = s.PickOrU16(kFileSizes);
    // Two statements: the operands of | are read in no fixed order.
    const std::uint32_t fileOp = s.PickOrByte(kFileOps);
    // A flag value from the choices is shifted into bits 8 to 15: byte 0x12 gives 0x1200, clear of
    // an operation value read as a single byte.
    const std::uint32_t operation = fileOp | s.PickOr(kFileFlags, [&s] { return static_cast<std::uint32_t>(s.B()) << 8; });
    const std::uint8_t fileType = static_cast<std::uint8_t>(s.PickOrByte(kFileTypes));
    std::uint32_t resultValue = 0;
    Card_FileControl(&s.card, fileId, offset, DataOrNull(content), contentLength, fileSize,
                     s.B() % 4 == 0 ? nullptr : &resultValue, operation, fileType);
}

void Execute(Session& s) {
    const char* applet = s.Pick(kAppletIds);
    const std::uint32_t inputLength = s.PickOrByte(kExecuteInputs);
    Bytes input = s.Pattern(inputLength);
    const std::uint32_t capacity = s.PickOrByte(kCapacities);
    Bytes output(capacity);
    std::uint32_t outputLength = 0;
    Card_Execute(&s.card, applet, DataOrNull(input), inputLength, DataOrNull(output), capacity,
                 s.B() % 4 == 0 ? nullptr : &outputLength);
}

void GetData(Session& s) {
    const std::uint8_t item = static_cast<std::uint8_t>(s.PickOrByte(kGetDataItems));
    const std::uint32_t capacity = s.PickOrByte(kCapacities);
    Bytes output(capacity);
    std::uint32_t outputLength = 0;
    Card_GetData(s.card, item, DataOrNull(output), capacity, s.B() % 4 == 0 ? nullptr : &outputLength);
}

void Verify(Session& s) {
    const std::uint32_t reference = s.PickOrByte(kKeyReferences);
    const std::uint32_t length = s.PickOrByte(kSecretLengths);
    Bytes secret = s.SecretPattern(length);
    // The byte is read before the length is tested, so the choices stay aligned whatever the
    // length. The right code overwrites only the start of the secret; any bytes after it keep the
    // pattern.
    if (s.B() % 2 == 0 && length >= kAccessCodeBytes) {
        const Bytes code = AccessCodeDigits();
        std::memcpy(secret.data(), code.data(), code.size());
    }
    // SecretPattern announced the bytes as they were before the code was copied in, so the final
    // content has to be announced again.
    s.Secret(secret);
    Card_Verify(&s.card, DataOrNull(secret), length, reference);
    // An ordinary memset could be dropped by the compiler, as the buffer is freed right after.
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
}

void Transmit(Session& s) {
    const std::uint32_t length = s.PickOrByte(kApduLengths);
    Bytes apdu = s.Pattern(length);
    // The first five bytes come straight from the choices so that the header and the length byte
    // can take any value; the rest is pattern. One more free byte would let an input spell out a
    // six-byte probe by itself.
    for (std::size_t i = 0; i < 5 && i < apdu.size(); ++i) apdu[i] = s.B();
    const std::uint32_t capacity = s.PickOrByte(kCapacities);
    Bytes response(capacity);
    // Goes in as the room available and is passed by address for the call to update.
    std::uint32_t responseLength = capacity;
    Card_Transmit(s.card, DataOrNull(apdu), length, DataOrNull(response), &responseLength);
}

void CardReopen(Session& s) {
    // 0 only closes, 1 only opens, 2 closes and then opens. Opens and closes therefore need not
    // pair up, and Finish has to close repeatedly.
    const std::uint8_t how = s.B() % 3;
    if (how != 1) Card_Close(&s.card);
    if (how != 0) Card_Open(&s.card);
}

// Enumerates again; the record of the first card replaces the session's when
// the choices say so (the old session then stays open until the end).
void Enumerate(Session& s) {
    std::uint32_t needed = 0;
    // With a null buffer the call reports the size needed; the second call below fills the
    // records.
    Card_Enumerate(nullptr, &needed);
    std::size_t records = needed / sizeof(CardInfo);
    if (records > 0 && s.B() % 4 == 0) --records; // one record short: the size check
    std::vector<CardInfo> cards(records);
    std::uint32_t size = static_cast<std::uint32_t>(records * sizeof(CardInfo));
    const CardResult result = Card_Enumerate(cards.empty() ? nullptr : cards.data(), &size);
    // The returned size is checked too, so that a record is copied only if at least one was
    // delivered.
    if (result == kCardOk && !cards.empty() && size >= sizeof(CardInfo) && s.B() % 2 == 0) {
        s.card = cards[0];
        s.haveCard = true;
    }
}

void DongleOpenClose(Session& s, DongleDevice& d) {
    if (s.B() % 2 == 0) {
        Dongle_Open(d);
    } else {
        Dongle_Close(d);
    }
}

void Login(Session& s, DongleDevice& d) {
    if (s.B() % 2 == 0) {
        // Announces the device's own code before it is sent; the other branch sends a pattern
        // instead.
        s.Secret(d.accessCode, kAccessCodeBytes);
        Dongle_Login(d, d.accessCode);
    } else {
        const Bytes wrong = s.SecretPattern(kAccessCodeBytes);
        Dongle_Login(d, wrong.data());
    }
}

void Gusn(Session&, DongleDevice& d) {
    std::uint8_t gusn[kGusnLength];
    Dongle_GetGUSN(d, gusn);
}

void Led(Session& s, DongleDevice& d) {
    if (s.B() % 2 == 0) {
        Dongle_LedOff(d);
    } else {
        Dongle_LedBlink(d, s.B());
    }
}

void Rtc(Session& s, DongleDevice& d) {
    static constexpr std::uint32_t kRtcCapacities[] = {0, 3, 4, 8, 244};
    std::size_t capacity = s.Pick(kRtcCapacities);
    // Sized before the call, which gets capacity by address and may change it.
    Output output(capacity);
    Dongle_GetRtcTime(d, output.data(), &capacity);
}

void MemSize(Session& s, DongleDevice& d) {
    std::int16_t size = 0;
    Dongle_GetMemSize(d, s.B() % 3, &size);
}

void Timer(Session& s, DongleDevice& d) {
    std::uint32_t count = 0;
    switch (s.B() % 4) {
    case 0: Dongle_SetTimer(d); break;
    case 1: Dongle_StartTimer(d, 1); break;
    case 2: Dongle_StopTimer(d, 0); break;
    default: Dongle_GetTimer(d, &count); break;
    }
}

void Serial(Session&, DongleDevice& d) {
    std::int32_t serial = 0;
    Dongle_GetSerialNo(d, &serial);
}

void WriteMemory(Session& s, DongleDevice& d) {
    const std::uint16_t area = s.B() % 3;
    const std::int16_t offset = s.S16(kAreaOffsets);
    const std::int16_t length = s.S16(kAreaLengths);
    // A zero or negative length still gets a one-byte buffer, so the bad length is tested with a
    // valid pointer.
    const Bytes bytes = s.SecretPattern(length > 0 ? static_cast<std::size_t>(length) : 1);
    Dongle_WriteMemory(d, area, offset, length, bytes.data());
}

void ReadMemory(Session& s, DongleDevice& d) {
    const std::uint16_t area = s.B() % 3;
    const std::int16_t offset = s.S16(kAreaOffsets);
    const std::int16_t length = s.S16(kAreaLengths);
    // Exactly the requested room; a zero or negative length leaves no room but still a non-null
    // pointer.
    Output output(length > 0 ? static_cast<std::size_t>(length) : 0);
    Dongle_ReadMemory(d, area, offset, length, output.data());
}

void LockMemory(Session& s, DongleDevice& d) {
    const std::uint16_t area = s.B() % 3;
    const std::int32_t mode = s.B() % 3;
    // Drawn apart from the area, so the code of one area can arrive with the number of another.
    const std::uint32_t codes[] = {kArea1LockCode, kArea2LockCode, 0x12345678};
    const std::uint32_t code = codes[s.B() % 3];
    // Most significant byte first: 0x12345678 is announced as 12 34 56 78.
    const std::uint8_t codeBytes[4] = {static_cast<std::uint8_t>(code >> 24), static_cast<std::uint8_t>(code >> 16),
                                       static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    s.Secret(codeBytes, sizeof codeBytes);
    Dongle_LockMemory(d, area, mode, code);
}

void Fields(Session& s, DongleDevice& d) {
    const bool write = s.B() % 2 == 0;
    const std::int16_t count = s.S16(kFieldCounts);
    // At least one element, so the pointer is valid when the count is zero or negative. A count
    // over the limit still has a buffer to match, so reading that far is no error of the harness.
    std::vector<std::uint32_t> values(count > 0 ? static_cast<std::size_t>(count) : 1, 0x01020304u);
    if (write) {
        Dongle_WriteFields(d, count, values.data());
    } else {
        Dongle_ReadFields(d, count, values.data());
    }
}

void Tea(Session& s, DongleDevice& d) {
    static constexpr std::uint32_t kModes[] = {kTeaEncrypt, kTeaDecrypt, kTeaWriteKey, 0, 4};
    const std::uint8_t mode = static_cast<std::uint8_t>(s.Pick(kModes));
    // A key or a plaintext; what is decrypted is not secret.
    Bytes bytes = mode == kTeaDecrypt ? s.Pattern(8) : s.SecretPattern(mode == kTeaWriteKey ? 16 : 8);
    Dongle_Tea(d, mode, bytes.data());
}

void Hmac(Session& s, DongleDevice& d) {
    if (s.B() % 2 == 0) {
        const Bytes key = s.SecretPattern(kHmacKeyLength);
        Dongle_WriteHmacKey(d, key.data());
        return;
    }
    const std::int16_t textLength = s.S16(kTextLengths);
    Bytes text = s.SecretPattern(textLength > 0 ? static_cast<std::size_t>(textLength) : 0);
    std::int16_t capacity = s.S16(kDigestCapacities);
    // One byte more than the capacity passed: 20 gives a buffer of 21. A negative capacity gives
    // no room at all.
    Output output(capacity >= 0 ? static_cast<std::size_t>(capacity) + 1 : 0);
    Dongle_HmacSha1(d, DataOrNull(text), textLength, output.data(), &capacity);
}

void Tdes(Session& s, DongleDevice& d) {
    if (s.B() % 2 == 0) {
        const Bytes key = s.SecretPattern(kTdesKeyLength);
        Dongle_WriteTdesKey(d, key.data());
        return;
    }
    static constexpr std::uint32_t kModes[] = {kTdesEncrypt, kTdesDecrypt, 5};
    const std::uint8_t mode = static_cast<std::uint8_t>(s.Pick(kModes));
    const std::int16_t inputLength = s.S16(kTdesInputs);
    // A negative length is passed on as it is, but with an empty buffer and so a null input
    // pointer.
    const std::size_t length = inputLength > 0 ? static_cast<std::size_t>(inputLength) : 0;
    Bytes input = mode == kTdesDecrypt ? s.Pattern(length) : s.SecretPattern(length); // a plaintext
    Output output(kMaxPublicBlobResponse); // the documented room: 244 bytes
    std::int16_t outputLength = 0;
    Dongle_Tdes(d, mode, reinterpret_cast<const std::uint8_t*>(kTdesIv), DataOrNull(input), inputLength,
                output.data(), &outputLength);
}

// Generating a key pair is host computation, still the costliest operation
// of a session under the sanitizers (milliseconds, against microseconds for
// an exchange): only an argument byte of this value runs it, which keeps most
// fuzz inputs off it while the recorded ones keep it.
constexpr std::uint8_t kGenerateGate = 0xA5;

void GenerateRsa(Session& s, DongleDevice& d) {
    const std::int16_t keyPair = static_cast<std::int16_t>(s.Pick(kKeyPairs));
    // The gate byte is read first, so the same number of choices is used whether or not a pair was
    // already generated.
    if (s.B() != kGenerateGate || s.generated) return;
    // Set before the call, so a generation that fails is not tried again either.
    s.generated = true;
    Dongle_GenerateRsaKeyPair(d, keyPair); // never the key files (-1): nothing is written to disk
}

void WriteRsa(Session& s, DongleDevice& d) {
    const std::uint8_t part = s.B() % 2 == 0 ? kKeyPartPrivate : kKeyPartPublic;
    const std::int16_t keyPair = static_cast<std::int16_t>(s.Pick(kKeyPairs));
    const std::uint16_t whole = static_cast<std::uint16_t>(s.PickOrU16(kWholeLengths));
    const std::uint16_t offset = static_cast<std::uint16_t>(s.PickOrU16(kPieceOffsets));
    const std::uint16_t length = static_cast<std::uint16_t>(s.Pick(kPieceLengths));
    // Only the private part is announced as a secret; the public part may appear in a trace.
    const Bytes piece = part == kKeyPartPrivate ? s.SecretPattern(length) : s.Pattern(length);
    Dongle_WriteRsaKeyPair(d, part, keyPair, whole, offset, length, piece.empty() ? nullptr : piece.data());
}

void LockRsa(Session& s, DongleDevice& d) {
    const std::int16_t keyPair = static_cast<std::int16_t>(s.Pick(kKeyPairs));
    Dongle_LockRsaKeyPair(d, keyPair, s.B() % 2);
}

void RsaPublicKey(Session& s, DongleDevice& d) {
    const std::int16_t keyPair = static_cast<std::int16_t>(s.Pick(kKeyPairs));
    Output output(kMaxPublicBlobResponse);
    std::size_t length = 0;
    Dongle_GetRsaPublicKey(d, keyPair, output.data(), s.B() % 2 == 0 ? &length : nullptr);
}

void RsaEncrypt(Session& s, DongleDevice& d) {
    const std::int16_t keyPair = static_cast<std::int16_t>(s.Pick(kKeyPairs));
    const std::int16_t messageLength = s.S16(kMessageLengths);
    const Bytes message = s.Pattern(messageLength > 0 ? static_cast<std::size_t>(messageLength) : 1);
    Output output(128); // the documented room for a 1024-bit key
    std::int32_t outputLength = 0;
    Dongle_RsaEncrypt(d, keyPair, message.data(), messageLength, output.data(), &outputLength);
}

void RsaDecrypt(Session& s, DongleDevice& d) {
    const std::int16_t keyPair = static_cast<std::int16_t>(s.Pick(kKeyPairs));
    const std::int16_t cipherLength = s.S16(kCipherLengths);
    const Bytes cipher = s.Pattern(cipherLength > 0 ? static_cast<std::size_t>(cipherLength) : 1);
    std::int16_t capacity = s.S16(kPlainCapacities);
    // Matches the capacity exactly, unlike the fixed room in RsaEncrypt; a negative capacity gets
    // a valid pointer with no room.
    Output output(capacity > 0 ? static_cast<std::size_t>(capacity) : 0);
    Dongle_RsaDecrypt(d, keyPair, cipher.data(), cipherLength, output.data(), &capacity);
}

// Operations on the session's card record and on the device list.
bool RunCardOrListOp(Session& s, SessionOp op) {
    // Returns true when the operation was handled here and false to pass it on to RunDeviceOp. A
    // new operation that needs no device belongs here, as the other switch runs only with a
    // current device.
    switch (op) {
    case SessionOp::kCardControl: CardControl(s); return true;
    case SessionOp::kFileControl: FileControl(s); return true;
    case SessionOp::kExecute: Execute(s); return true;
    case SessionOp::kGetData: GetData(s); return true;
    case SessionOp::kVerify: Verify(s); return true;
    case SessionOp::kTransmit: Transmit(s); return true;
    case SessionOp::kCardReopen: CardReopen(s); return true;
    case SessionOp::kEnumerate: Enumerate(s); return true;
    case SessionOp::kRefreshList:
        Dongle_RefreshList();
        s.current = s.owned.get(); // the list's devices are gone
        return true;
    case SessionOp::kUseFirstDevice: {
        // Null when the list is empty; the session then falls back to its own device, which may be
        // null as well.
        DongleDevice* first = FirstDevice();
        s.current = first != nullptr ? first : s.owned.get();
        return true;
    }
    case SessionOp::kClearList:
        Dongle_ClearList();
        s.current = s.owned.get();
        return true;
    case SessionOp::kNewDevice:
        // The old device is closed while it still exists; the assignment below destroys it, and
        // current must follow at once.
        if (s.owned) Dongle_Close(*s.owned);
        s.owned = DongleDevice_Create(s.card);
        s.current = s.owned.get();
        return true;
    default: return false;
    }
}

// The caller has checked that there is a device. An operation without a case here is skipped.
void RunDeviceOp(Session& s, SessionOp op, DongleDevice& d) {
    switch (op) {
    case SessionOp::kDongleOpenClose: DongleOpenClose(s, d); break;
    case SessionOp::kLogin: Login(s, d); break;
    case SessionOp::kGusn: Gusn(s, d); break;
    case SessionOp::kLed: Led(s, d); break;
    case SessionOp::kRtc: Rtc(s, d); break;
    case SessionOp::kMemSize: MemSize(s, d); break;
    case SessionOp::kTimer: Timer(s, d); break;
    case SessionOp::kSerial: Serial(s, d); break;
    case SessionOp::kWriteMemory: WriteMemory(s, d); break;
    case SessionOp::kReadMemory: ReadMemory(s, d); break;
    case SessionOp::kLockMemory: LockMemory(s, d); break;
    case SessionOp::kFields: Fields(s, d); break;
    case SessionOp::kTea: Tea(s, d); break;
    case SessionOp::kHmac: Hmac(s, d); break;
    case SessionOp::kTdes: Tdes(s, d); break;
    case SessionOp::kGenerateRsa: GenerateRsa(s, d); break;
    case SessionOp::kWriteRsa: WriteRsa(s, d); break;
    case SessionOp::kLockRsa: LockRsa(s, d); break;
    case SessionOp::kRsaPublicKey: RsaPublicKey(s, d); break;
    case SessionOp::kRsaEncrypt: RsaEncrypt(s, d); break;
    case SessionOp::kRsaDecrypt: RsaDecrypt(s, d); break;
    default: break;
    }
}

void Start(Session& s) {
    std::uint32_t needed = 0;
    Card_Enumerate(nullptr, &needed);
    const std::size_t records = needed / sizeof(CardInfo);
    // Without a usable record the session goes on with a zeroed card and no device, so device
    // operations are skipped until one is created or found in the list.
    if (records == 0) return;
    std::vector<CardInfo> cards(records);
    std::uint32_t size = static_cast<std::uint32_t>(records * sizeof(CardInfo));
    if (Card_Enumerate(cards.data(), &size) != kCardOk || size < sizeof(CardInfo)) return;
    s.card = cards[0];
    s.haveCard = true;
    // The result is not looked at: a refused open is a state the later operations should meet too.
    Card_Open(&s.card);
    s.owned = DongleDevice_Create(s.card);
    s.current = s.owned.get();
}

void Finish(Session& s) {
    // Devices go before the card record: first the list's, then the owned one, and only then the
    // opens left on the record itself.
    Dongle_ClearList();
    if (s.owned) Dongle_Close(*s.owned);
    s.owned.reset();
    // Every open of the record ends; a failing close ends the loop.
    for (int i = 0; i < kMaxSteps && s.haveCard && Card_Close(&s.card) == kCardOk; ++i) {
    }
    FakeOs_RequireNoLockHeld("a lock held after the session ended");
}

} // namespace

void DeviceSession_Run(ChoiceSource& choices) {
    Session s(choices);
    Start(s);
    FakeOs_RequireNoLockHeld("a lock held after the session began");
    for (int step = 0; step < kMaxSteps && choices.More(); ++step) {
        const std::uint8_t chosen = choices.OpByte();
        // Compared before the modulo below, which would otherwise turn the end mark into an
        // ordinary operation.
        if (chosen == kEndOfSession) break;
        const auto op = static_cast<SessionOp>(chosen % static_cast<std::uint8_t>(SessionOp::kCount));
        // A device operation with no current device uses up only its operation byte; its arguments
        // are not read, so the next byte chooses the next operation.
        if (!RunCardOrListOp(s, op) && s.current != nullptr) RunDeviceOp(s, op, *s.current);
        FakeOs_RequireNoLockHeld("a lock held after an operation");
    }
    Finish(s);
}

} // namespace vorn::fuzz

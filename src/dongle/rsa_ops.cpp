/*
 * Generates RSA key pairs on the host, writes them into the dongle's slots or into key files, and
 * encrypts and decrypts with a slot's keys. Encryption fetches the public key and computes on the
 * host, while decryption sends the ciphertext to the dongle, so neither reads the private key
 * back. A generated private blob lives on the stack and is wiped before the generating function
 * returns. File errors do not go into the device's lastError; they are reported as errno values.
 */
#include "dongle/rsa_ops.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/key_blob.h"
#include "crypto/rsa_encrypt.h"
#include "crypto/rsa_keygen.h"
#include "device/card_result.h"
#include "dongle/applet.h"
#include "dongle/error_map.h"
#ifdef _WIN32
#include "dongle/key_file_windows.h"
#endif

namespace vorn {

namespace {

constexpr std::uint16_t kPrivateBlobLength = 330;
constexpr std::uint16_t kPublicBlobLength = 136;
// The 330-byte private blob is sent as two pieces, 200 bytes at offset 0 and 130 at offset 200.
constexpr std::uint16_t kFirstPrivatePiece = 200;
constexpr std::size_t kTemporaryNameCapacity = 64;

int Refuse(DongleDevice& device) {
    Dongle_FailWith(device, kApiErrRefusedArgument);
    return 0;
}

// The cast turns a negative number into a large one (-1 becomes 65535), so one comparison refuses
// both ends.
bool SlotInRange(std::int16_t keyPair) { return static_cast<std::uint16_t>(keyPair) <= kMaxKeyPair; }

// One value per thread, so a thread reads the outcome of its own last attempt to write key files.
thread_local int lastKeyFileError = 0;

#ifdef _WIN32
int WriteKeyFile(KeyFileDirectory directory, const char* name, const std::uint8_t* bytes, std::size_t length) {
    return KeyFile_WriteWindows(directory, name, bytes, length);
}
#else
constexpr int kTemporaryNameAttempts = 8;

// ".<name>.<16 hex digits>.tmp" beside the key file; nobody can guess it ahead.
int TemporaryName(const char* name, char (&out)[kTemporaryNameCapacity]) {
    std::uint8_t random[8];
    std::size_t done = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop goes on
    // until all eight are there.
    while (done < sizeof random) {
        const ssize_t got = getrandom(random + done, sizeof random - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? errno : EIO;
        done += static_cast<std::size_t>(got);
    }
    char hex[2 * sizeof random + 1];
    for (std::size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    // The fixed parts take 22 characters and the terminating zero one more, so a name of up to 41
    // characters fits into the 64 bytes; a longer one would be cut at the end.
    std::snprintf(out, sizeof out, ".%s.%s.tmp", name, hex);
    return 0;
}

int WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        // write may take only part of the data; done moves on by what was taken, and a result of 0
        // ends as EIO so that the loop cannot spin.
        const ssize_t written = write(fd, bytes + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

// A new file of ours that nobody else can have opened: O_EXCL refuses
// anything, link or file, planted under the name.
int CreateTemporary(int directory, const char* name, char (&temporary)[kTemporaryNameCapacity], int* fd) {
    // Only a name that exists already is worth another random name; other errors end the loop at
    // once.
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        if (const int error = TemporaryName(name, temporary); error != 0) return error;
        *fd = openat(directory, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (*fd >= 0) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

void SyncDirectory(int directory) {
    // Opens the directory anew because openat also accepts AT_FDCWD, which is no descriptor that
    // fsync could take.
    const int dir = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir); // the rename lasts across a crash; a failure here loses nothing written
    close(dir);
}

// Writes the blob exactly into a new 0600 file in the current directory, syncs
// it and renames it over the name. A file or link planted at the name is
// replaced, never written through, so whoever holds it open reads no key. In
// a sticky directory another user's file at the name makes the rename fail
// (EPERM). 0, or the errno of the step that failed (nothing is left behind).
int WriteKeyFile(int directory, const char* name, const std::uint8_t* bytes, std::size_t length) {
    char temporary[kTemporaryNameCapacity];
    int fd = -1;
    if (const int error = CreateTemporary(directory, name, temporary, &fd); error != 0) return error;
    // From here the write, the sync and the rename run only if the steps before them succeeded,
    // and error keeps the first failure. The data are synced before the rename, so that after a
    // crash the name does not lead to a half-written file.
    int error = fchmod(fd, 0600) == 0 ? 0 : errno; // exactly 0600 whatever the umask
    if (error == 0) error = WriteAll(fd, bytes, length);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && renameat(directory, temporary, directory, name) != 0) error = errno;
    if (error != 0) {
        unlinkat(directory, temporary, 0);
        return error;
    }
    SyncDirectory(directory);
    return 0;
}
#endif

int WriteKeyFiles(KeyFileDirectory directory, const std::uint8_t* privateBlob, const std::uint8_t* publicBlob) {
    // The private file comes first; if the public one then fails, the new private file stays.
    const int error = WriteKeyFile(directory, kPrivateKeyFileName, privateBlob, kPrivateBlobLength);
    return error != 0 ? error : WriteKeyFile(directory, kPublicKeyFileName, publicBlob, kPublicBlobLength);
}

int WriteToSlot(DongleDevice& device, std::int16_t keyPair, const std::uint8_t* publicBlob,
                const std::uint8_t* privateBlob) {
    // The chain stops at the first piece that fails, and lastError then tells why. Pieces sent
    // before it are not taken back.
    return Dongle_WriteRsaKeyPair(device, kKeyPartPrivate, keyPair, kPrivateBlobLength, 0, kFirstPrivatePiece,
                                  privateBlob) == 1 &&
           Dongle_WriteRsaKeyPair(device, kKeyPartPrivate, keyPair, kPrivateBlobLength, kFirstPrivatePiece,
                                  kPrivateBlobLength - kFirstPrivatePiece,
                                  privateBlob + kFirstPrivatePiece) == 1 &&
           Dongle_WriteRsaKeyPair(device, kKeyPartPublic, keyPair, kPublicBlobLength, 0, kPublicBlobLength,
                                  publicBlob) == 1;
}

} // namespace

int Dongle_GenerateRsaKeyPair(DongleDevice& device, std::int16_t keyPair) {
    std::uint8_t publicBlob[kPublicBlobLength];
    std::uint8_t privateBlob[kPrivateBlobLength];
    const CryptResult generated = Rsa_GenerateKeyBlobs(publicBlob, privateBlob);
    int result = 0;
    if (generated != 0) {
        Dongle_Fail(device, kErrorKindCrypto, generated);
    } else if (keyPair == kKeyPairFiles) {
        lastKeyFileError = WriteKeyFiles(kCurrentKeyFileDirectory, privateBlob, publicBlob);
        result = lastKeyFileError == 0 ? 1 : 0;
    } else {
        result = WriteToSlot(device, keyPair, publicBlob, privateBlob);
    }
    explicit_bzero(privateBlob, sizeof privateBlob);
    if (keyPair == kKeyPairFiles && lastKeyFileError != 0) errno = lastKeyFileError;
    return result;
}

int Dongle_LastKeyFileError() { return lastKeyFileError; }

int Dongle_GenerateRsaKeyFilesAt(KeyFileDirectory directory, std::int32_t* cryptResult) {
    std::uint8_t publicBlob[kPublicBlobLength];
    std::uint8_t privateBlob[kPrivateBlobLength];
    *cryptResult = Rsa_GenerateKeyBlobs(publicBlob, privateBlob);
    // Callers have two results to check: a generation failure shows only in *cryptResult, while
    // the return value stays 0 because no file was tried.
    const int error = *cryptResult == 0 ? WriteKeyFiles(directory, privateBlob, publicBlob) : 0;
    explicit_bzero(privateBlob, sizeof privateBlob);
    return error;
}

int Dongle_WriteRsaKeyPair(DongleDevice& device, std::uint8_t keyPart, std::int16_t keyPair,
                           std::uint16_t wholeLength, std::uint16_t offset, std::uint16_t length,
                           const std::uint8_t* piece) {
    if (!SlotInRange(keyPair) || (piece == nullptr && length > 0)) return Refuse(device);
    // Any part other than kKeyPartPrivate is sent as a public key piece.
    AppletRequest request{keyPart == kKeyPartPrivate ? AppletCommand::WriteRsaPrivateKey
                                                     : AppletCommand::WriteRsaPublicKey,
                          {}, piece, length};
    // The parameters carry the slot in byte 0, the offset from byte 1 and the whole length from
    // byte 3; the second private piece has 200 and 330 there.
    request.params[0] = static_cast<std::uint8_t>(keyPair);
    PutLe16(request.params + 1, offset);
    PutLe16(request.params + 3, wholeLength);
    AppletResponse response;
    return CallApplet(device, kAppletMain, request, &response);
}

int Dongle_LockRsaKeyPair(DongleDevice& device, std::int16_t keyPair, std::int32_t flag) {
    if (!SlotInRange(keyPair)) return Refuse(device);
    std::uint8_t code[4];
    // Locking and unlocking send the same code from the settings; the applet answers with status
    // 0x85 when it differs from the one that locked the slot.
    PutLe32(code, Dongle_Settings(device).rsaLockCode);
    AppletRequest request{flag != 0 ? AppletCommand::LockRsaKeyPair : AppletCommand::UnlockRsaKeyPair, {},
                          code, sizeof code};
    request.params[0] = static_cast<std::uint8_t>(keyPair);
    AppletResponse response;
    return CallApplet(device, kAppletMain, request, &response);
}

// A well-formed answer's data (checked by CallApplet) always fits the output
// the callers are told to give.
static_assert(kMaxPublicBlobResponse >= kResponseCapacity - kResponseHeaderLength);

int Dongle_GetRsaPublicKey(DongleDevice& device, std::int16_t keyPair, std::uint8_t* output,
                           std::size_t* length) {
    if (!SlotInRange(keyPair) || output == nullptr) return Refuse(device);
    // Here the slot number travels as the request's one data byte, not in the parameters.
    const std::uint8_t slot = static_cast<std::uint8_t>(keyPair);
    const AppletRequest request{AppletCommand::GetRsaPublicKey, {}, &slot, 1};
    AppletResponse response;
    if (CallApplet(device, kAppletMain, request, &response) == 0) return 0;
    std::memcpy(output, response.data(), response.dataLength());
    if (length != nullptr) *length = response.dataLength();
    return 1;
}

int Dongle_RsaEncrypt(DongleDevice& device, std::int16_t keyPair, const std::uint8_t* message,
                      std::int16_t messageLength, std::uint8_t* output, std::int32_t* outputLength) {
    // Only negative slots are refused here; Dongle_GetRsaPublicKey tests the upper bound before it
    // asks the dongle.
    if (keyPair < 0 || messageLength < 0 || output == nullptr || outputLength == nullptr) return Refuse(device);
    std::uint8_t blob[kMaxPublicBlobResponse];
    std::size_t blobLength = 0;
    if (Dongle_GetRsaPublicKey(device, keyPair, blob, &blobLength) != 1) return 0;
    RsaPublicKey key{};
    CryptResult result = KeyBlob_DecodePublic(&key, blob, static_cast<std::uint32_t>(blobLength));
    // A blob that cannot be decoded skips the encryption, and both failures are reported as crypto
    // errors.
    if (result == 0) {
        result = Rsa_EncryptPkcs1(output, outputLength, message, static_cast<std::uint32_t>(messageLength), &key);
    }
    if (result == 0) return 1;
    Dongle_Fail(device, kErrorKindCrypto, result);
    return 0;
}

int Dongle_RsaDecrypt(DongleDevice& device, std::int16_t keyPair, const std::uint8_t* ciphertext,
                      std::int16_t ciphertextLength, std::uint8_t* output, std::int16_t* outputLength) {
    if (!SlotInRange(keyPair) || ciphertextLength < 0 || output == nullptr || outputLength == nullptr ||
        *outputLength < 1 || (ciphertext == nullptr && ciphertextLength > 0)) {
        return Refuse(device);
    }
    // One byte more than the ciphertext, for the slot number in front: 128 bytes of ciphertext
    // make 129 bytes of data.
    const std::size_t d = static_cast<std::size_t>(ciphertextLength) + 1;
    std::uint8_t data[kMaxRequestData + 1];
    if (d > kMaxRequestData) {
        Dongle_Fail(device, kErrorKindCard, kCardErrBadArgument);
        return 0;
    }
    data[0] = static_cast<std::uint8_t>(keyPair);
    std::memcpy(data + 1, ciphertext, d - 1);
    const AppletRequest request{AppletCommand::RsaDecrypt, {}, data, d};
    AppletResponse response;
    int result = 0;
    if (CallApplet(device, kAppletMain, request, &response) == 1) {
        const std::size_t n = response.dataLength();
        // Room for the terminating zero is required: 100 bytes of plaintext need a capacity of
        // 101, and *outputLength then becomes 100. The output stays untouched when the answer does
        // not fit.
        if (n + 1 > static_cast<std::size_t>(*outputLength)) {
            Dongle_Fail(device, kErrorKindCard, kCardErrBufferTooSmall);
        } else {
            std::memcpy(output, response.data(), n);
            output[n] = 0;
            *outputLength = static_cast<std::int16_t>(n);
            result = 1;
        }
    }
    explicit_bzero(response.bytes, sizeof response.bytes); // the plaintext
    return result;
}

} // namespace vorn

// RSA key pairs: generated on the host, stored in the dongle's three slots
// (or in two key files), locked, used for host-side encryption with a slot's
// public key and dongle-side decryption. 1 on success, 0 with lastError set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dongle/dongle_device.h"

namespace vorn {

inline constexpr std::int16_t kKeyPairFiles = -1; // generate into the key files
inline constexpr std::uint16_t kMaxKeyPair = 2;
inline constexpr std::uint8_t kKeyPartPrivate = 1;
inline constexpr std::uint8_t kKeyPartPublic = 0;
inline constexpr char kPrivateKeyFileName[] = "vorndongle.privkey";
inline constexpr char kPublicKeyFileName[] = "vorndongle.pubkey";
inline constexpr std::size_t kMaxPublicBlobResponse = 244;

// keyPair kKeyPairFiles writes the two key files in the current directory,
// each created new (mode 0600) and renamed over its name. When a file cannot
// be written the result is 0 with lastError untouched, and
// Dongle_LastKeyFileError() (and errno) says why.
int Dongle_GenerateRsaKeyPair(DongleDevice& device, std::int16_t keyPair);
// The errno of the last key-file generation, 0 when it wrote both files.
int Dongle_LastKeyFileError();
// Makes a new key pair into the two key files in the directory open as
// `directory` (AT_FDCWD: the current one), as the form above does. 0, or the
// errno of the file that could not be written; *cryptResult the key
// generation's result (nonzero: nothing was written).
#ifdef _WIN32
// The Windows build names the directory by its path (nullptr: the current one).
using KeyFileDirectory = const char*;
inline constexpr KeyFileDirectory kCurrentKeyFileDirectory = nullptr;
#else
using KeyFileDirectory = int;
inline constexpr KeyFileDirectory kCurrentKeyFileDirectory = -100; // AT_FDCWD
#endif
int Dongle_GenerateRsaKeyFilesAt(KeyFileDirectory directory, std::int32_t* cryptResult);
int Dongle_WriteRsaKeyPair(DongleDevice& device, std::uint8_t keyPart, std::int16_t keyPair,
                           std::uint16_t wholeLength, std::uint16_t offset, std::uint16_t length,
                           const std::uint8_t* piece);
// A nonzero flag locks, 0 unlocks.
int Dongle_LockRsaKeyPair(DongleDevice& device, std::int16_t keyPair, std::int32_t flag);
// The slot's public key blob into output (room for 244 bytes); its length in
// *length when given.
int Dongle_GetRsaPublicKey(DongleDevice& device, std::int16_t keyPair, std::uint8_t* output,
                           std::size_t* length = nullptr);
// PKCS #1 v1.5 on the host with the slot's public key; 128 bytes for 1024 bits.
int Dongle_RsaEncrypt(DongleDevice& device, std::int16_t keyPair, const std::uint8_t* message,
                      std::int16_t messageLength, std::uint8_t* output, std::int32_t* outputLength);
// *outputLength: in the buffer's capacity, out the plaintext length; a zero
// byte follows the plaintext, so it must fit with one byte to spare.
int Dongle_RsaDecrypt(DongleDevice& device, std::int16_t keyPair, const std::uint8_t* ciphertext,
                      std::int16_t ciphertextLength, std::uint8_t* output, std::int16_t* outputLength);

} // namespace vorn

// Requests to the card's programs ("applets"): the request record, the
// response record, the command codes, and CallApplet, the open-login-execute
// sequence every applet operation runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dongle/dongle_device.h"

namespace vorn {

inline constexpr char kAppletMain[] = "ab03";   // areas, serial, clock, TEA, TDES key, RSA
inline constexpr char kAppletTimer[] = "ab05";  // timer
inline constexpr char kAppletCrypto[] = "ab01"; // HMAC-SHA1, TDES

inline constexpr std::size_t kMaxRequestLength = 250;
inline constexpr std::size_t kResponseCapacity = 250;
inline constexpr std::size_t kRequestHeaderLength = 15; // command, access value, body length, params, D
inline constexpr std::size_t kMaxRequestData = kMaxRequestLength - kRequestHeaderLength; // 235
inline constexpr std::size_t kResponseHeaderLength = 6;
inline constexpr std::uint8_t kStatusExtended = 0x80;

// A response that is too short or whose announced data length is not what
// arrived. Not in
// the error map, so it is reported as the card-layer default, -99.
inline constexpr std::int32_t kCardErrMalformedResponse = 0x6F00;

enum class AppletCommand : std::uint8_t {
    TeaEncrypt = 1,
    TeaDecrypt = 2,
    TeaWriteKey = 3,
    WriteTdesKey = 5,
    TdesEncrypt = 6,
    TdesDecrypt = 7,
    HmacSha1 = 16,
    WriteHmacKey = 17,
    SetTimer = 20,
    GetTimer = 21,
    StartTimer = 22,
    StopTimer = 23,
    GetRsaPublicKey = 30,
    RsaDecrypt = 31,
    WriteArea1 = 50,
    ReadArea1 = 51,
    WriteArea2 = 52,
    ReadArea2 = 53,
    GetArea2Size = 54,
    LockArea2 = 55,
    UnlockArea2 = 56,
    GetArea1Size = 70,
    GetSerialNo = 71,
    GetRtcTime = 73,
    WriteRsaPrivateKey = 74,
    WriteRsaPublicKey = 75,
    LockRsaKeyPair = 76,
    UnlockRsaKeyPair = 77,
    LockArea1 = 78,
    UnlockArea1 = 79,
};

// What the caller asks: the command, its eight parameter bytes (unused ones
// zero) and its data. dataLength is the caller's full-width length.
struct AppletRequest {
    AppletCommand command;
    std::uint8_t params[8];
    const std::uint8_t* data;
    std::size_t dataLength;
};

// The program's answer as received: status, 4 unread bytes, dataLength, data.
struct AppletResponse {
    std::uint8_t bytes[kResponseCapacity];
    std::uint32_t returned; // bytes received

    std::uint8_t status() const { return bytes[0]; }
    std::uint8_t dataLength() const { return bytes[5]; }
    const std::uint8_t* data() const { return bytes + kResponseHeaderLength; }
    // Data bytes as the returned count gives them (returned - 6).
    std::size_t receivedDataLength() const { return returned - kResponseHeaderLength; }
};

// Serialises a request with the given request access value (the first form:
// the build's); 0 when it would exceed kMaxRequestLength.
std::size_t AppletRequest_Encode(const AppletRequest& request, std::uint8_t (&out)[kMaxRequestLength]);
std::size_t AppletRequest_Encode(const AppletRequest& request, std::uint32_t accessValue,
                                 std::uint8_t (&out)[kMaxRequestLength]);

// 1 with the response; 0 with the device's lastError set. A request longer
// than 250 bytes is refused (-51) before anything reaches the dongle.
// verifiedState: the card state a verification of the same call read just
// before (Dongle_LoginFresh); the access code is then not checked again.
int CallApplet(DongleDevice& device, const char* appletId, const AppletRequest& request,
               AppletResponse* response, const std::uint8_t* verifiedState = nullptr);

// Little-endian helpers for parameter and data bytes.
void PutLe16(std::uint8_t* out, std::uint16_t value);
void PutLe32(std::uint8_t* out, std::uint32_t value);
std::uint16_t GetLe16(const std::uint8_t* in);
std::uint32_t GetLe32(const std::uint8_t* in);

} // namespace vorn

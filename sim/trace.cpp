#include "sim/trace.h"

#include <cstdio>

#include "sim/bytes.h"

namespace vorn::sim {

void Trace_Add(std::string* trace, std::string_view part) {
    if (trace == nullptr) return;
    if (!trace->empty()) trace->append(" | ");
    trace->append(part);
}

std::string Trace_Bytes(const std::uint8_t* data, std::size_t size, bool secret) {
    std::string text = std::to_string(size) + " bytes";
    if (size == 0) return text;
    text += ": ";
    text += secret ? std::string("********") : Hex_Spaced(data, size);
    return text;
}

std::string Trace_Carrier(const DeviceMessage& message, const char* via) {
    std::string text = via;
    text += message.deviceRequest ? " device request " + std::to_string(message.requestValue)
                                  : " APDU";
    return text;
}

std::string Trace_ApduHeader(const std::uint8_t* apdu, std::size_t length) {
    if (length < 5) return Trace_Bytes(apdu, length);
    std::string text = Hex_Spaced(apdu, 5);
    if (length > 5) text += " + " + std::to_string(length - 5) + " bytes";
    return text;
}

std::string Trace_CommandName(std::uint8_t command) {
    static const struct {
        std::uint8_t code;
        const char* name;
    } kNames[] = {
        {1, "TeaEncrypt"},        {2, "TeaDecrypt"},        {3, "TeaWriteKey"},
        {5, "WriteTdesKey"},      {6, "TdesEncrypt"},       {7, "TdesDecrypt"},
        {16, "HmacSha1"},         {17, "WriteHmacKey"},     {20, "SetTimer"},
        {21, "GetTimer"},         {22, "StartTimer"},       {23, "StopTimer"},
        {30, "GetRsaPublicKey"},  {31, "RsaDecrypt"},       {50, "WriteArea1"},
        {51, "ReadArea1"},        {52, "WriteArea2"},       {53, "ReadArea2"},
        {54, "GetArea2Size"},     {55, "LockArea2"},        {56, "UnlockArea2"},
        {70, "GetArea1Size"},     {71, "GetSerialNo"},      {73, "GetRtcTime"},
        {74, "WriteRsaPrivateKey"}, {75, "WriteRsaPublicKey"}, {76, "LockRsaKeyPair"},
        {77, "UnlockRsaKeyPair"}, {78, "LockArea1"},        {79, "UnlockArea1"},
    };
    for (const auto& entry : kNames) {
        if (entry.code == command) return std::string(entry.name) + "(" + std::to_string(command) + ")";
    }
    return "command " + std::to_string(command);
}

} // namespace vorn::sim

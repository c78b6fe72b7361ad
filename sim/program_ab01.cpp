// Program AB01: HMAC-SHA1 with the stored 25-byte key, TDES with the stored
// 16-byte key and the request's initial value.
#include <cstring>

#include "sim/applet.h"
#include "sim/sim_crypto.h"
#include "sim/trace.h"

namespace vorn::sim {

namespace {

Bytes Tdes(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    const std::optional<std::string>& iv = context.config.tdesIv;
    if (iv.has_value() && std::memcmp(iv->data(), request.params, 8) != 0) {
        Trace_Add(context.trace, "initial value differs from --tdes-iv");
    }
    Bytes output;
    const std::uint8_t* key = context.state.tdesKey.data();
    const bool ok = request.command == 6
                        ? Tdes_Encrypt(key, request.params, request.data, request.dataLength, &output)
                        : Tdes_Decrypt(key, request.params, request.data, request.dataLength, &output);
    if (!ok) return Refuse(spec, kStatusBadCipherInput);
    if (output.size() > kMaxResponseData) return Refuse(spec, kStatusBadLength);
    return AppletReply_Ok(output);
}

Bytes Hmac(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    std::uint8_t digest[kSha1Length];
    if (!HmacSha1(context.state.hmacKey.data(), context.state.hmacKey.size(), request.data,
                  request.dataLength, digest)) {
        return Refuse(spec, kStatusBadLength);
    }
    return AppletReply_Ok(digest, sizeof digest);
}

Bytes WriteHmacKey(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    if (request.dataLength != kHmacKeyLength) return Refuse(spec, kStatusBadLength);
    Card_Change(context);
    std::memcpy(context.state.hmacKey.data(), request.data, kHmacKeyLength);
    return AppletReply_Ok();
}

} // namespace

const CommandSpec kProgramAb01[] = {
    {6, false, false, TraceSecret::kRequest, Tdes},
    {7, false, false, TraceSecret::kAnswer, Tdes},
    {16, false, false, TraceSecret::kRequest, Hmac},
    {17, false, false, TraceSecret::kRequest, WriteHmacKey},
    {0, false, false, TraceSecret::kNone, nullptr},
};

} // namespace vorn::sim

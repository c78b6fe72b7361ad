// Program AB03: the data areas, serial number, real-time clock, TEA, the TDES
// key and the RSA key-pair slots.
#include <cstring>

#include "sim/applet.h"
#include "sim/sim_crypto.h"

namespace vorn::sim {

namespace {

DataArea& AreaOf(CardContext& context, std::uint8_t command) {
    const bool first = command == 50 || command == 51 || command == 70 || command == 78 || command == 79;
    return first ? context.state.area1 : context.state.area2;
}

// Locking a locked area or slot again needs its code; unlocking needs the code
// that locked it; unlocking an unlocked one is accepted. A dongle made with a
// lock code takes no other.
Bytes ApplyLock(CardContext& context, LockState& lock, bool wantLocked, const AppletRequest& request,
                const CommandSpec& spec, const std::optional<std::uint32_t>& required) {
    if (request.dataLength != 4) return Refuse(spec, kStatusBadLength);
    const std::uint32_t code = Le32(request.data);
    if (required.has_value() && code != *required) return Refuse(spec, kStatusWrongLockCode);
    if (lock.locked && lock.code != code) return Refuse(spec, kStatusWrongLockCode);
    if (lock.locked != wantLocked) {
        Card_Change(context);
        lock = wantLocked ? LockState{true, code} : LockState{};
    }
    return AppletReply_Ok();
}

Bytes WriteArea(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    DataArea& area = AreaOf(context, request.command);
    if (area.lock.locked) return Refuse(spec, kStatusLocked);
    const std::size_t offset = Le16(request.params);
    if (offset > area.bytes.size() || request.dataLength > area.bytes.size() - offset) {
        return Refuse(spec, kStatusOutOfRange);
    }
    if (request.dataLength > 0) {
        Card_Change(context);
        std::memcpy(area.bytes.data() + offset, request.data, request.dataLength);
    }
    return AppletReply_Ok();
}

Bytes ReadArea(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    const DataArea& area = AreaOf(context, request.command);
    if (request.dataLength != 0) return Refuse(spec, kStatusBadLength);
    const std::size_t offset = Le16(request.params);
    const std::size_t count = request.params[2];
    if (count > kMaxResponseData || offset > area.bytes.size() || count > area.bytes.size() - offset) {
        return Refuse(spec, kStatusOutOfRange);
    }
    return AppletReply_Ok(area.bytes.data() + offset, count);
}

Bytes AreaSize(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    if (request.dataLength != 0) return Refuse(spec, kStatusBadLength);
    std::uint8_t size[2];
    PutLe16(size, static_cast<std::uint16_t>(AreaOf(context, request.command).bytes.size()));
    return AppletReply_Ok(size, 2);
}

Bytes LockArea(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    const bool lock = request.command == 55 || request.command == 78;
    const bool first = request.command == 78 || request.command == 79;
    return ApplyLock(context, AreaOf(context, request.command).lock, lock, request, spec,
                     first ? context.config.area1LockCode : context.config.area2LockCode);
}

Bytes SerialNumber(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    if (request.dataLength != 0) return Refuse(spec, kStatusBadLength);
    std::uint8_t serial[4];
    PutLe32(serial, context.state.serial);
    return AppletReply_Ok(serial, 4);
}

Bytes RtcTime(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    if (request.dataLength != 0) return Refuse(spec, kStatusBadLength);
    std::uint8_t seconds[4];
    PutLe32(seconds, static_cast<std::uint32_t>(context.clock.unixSeconds()));
    return AppletReply_Ok(seconds, 4);
}

Bytes Tea(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    if (request.dataLength != 8) return Refuse(spec, kStatusBadLength);
    std::uint32_t key[4];
    for (int i = 0; i < 4; ++i) key[i] = Le32(context.state.teaKey.data() + 4 * i);
    std::uint32_t block[2] = {Le32(request.data), Le32(request.data + 4)};
    if (request.command == 1) {
        Tea_Encrypt(key, block);
    } else {
        Tea_Decrypt(key, block);
    }
    explicit_bzero(key, sizeof key);
    std::uint8_t result[8];
    PutLe32(result, block[0]);
    PutLe32(result + 4, block[1]);
    return AppletReply_Ok(result, 8);
}

template <std::size_t N>
Bytes StoreKey(CardContext& context, std::array<std::uint8_t, N>& key, const AppletRequest& request,
               const CommandSpec& spec) {
    if (request.dataLength != N) return Refuse(spec, kStatusBadLength);
    Card_Change(context);
    std::memcpy(key.data(), request.data, N);
    return AppletReply_Ok();
}

Bytes TeaWriteKey(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    return StoreKey(context, context.state.teaKey, request, spec);
}

Bytes WriteTdesKey(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    return StoreKey(context, context.state.tdesKey, request, spec);
}

// RSA slots. The slot number is params byte 0 (writes, locks) or data byte 0
// (public key, decryption).
bool SlotNumber(std::uint8_t number, RsaSlot** slot, CardContext& context) {
    if (number >= kRsaSlots) return false;
    *slot = &context.state.rsa[number];
    return true;
}

// A piece of a blob: params 1-2 its offset, 3-4 the whole length. A piece of a
// new whole length, or one after a complete blob, begins a new blob.
Bytes WriteBlobPiece(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    RsaSlot* slot = nullptr;
    if (!SlotNumber(request.params[0], &slot, context)) return Refuse(spec, kStatusBadSlot);
    if (slot->lock.locked) return Refuse(spec, kStatusLocked);
    const bool isPrivate = request.command == 74;
    BlobAssembly& blob = isPrivate ? slot->privateBlob : slot->publicBlob;
    const std::size_t offset = Le16(request.params + 1);
    const std::size_t whole = Le16(request.params + 3);
    if (request.dataLength == 0) return Refuse(spec, kStatusBadLength);
    if (whole == 0 || whole > (isPrivate ? kMaxPrivateBlob : kMaxPublicBlob) || offset > whole ||
        request.dataLength > whole - offset) {
        return Refuse(spec, kStatusBadPiece);
    }
    Card_Change(context);
    if (blob.bytes.size() != whole || blob.Complete()) {
        if (!blob.bytes.empty()) explicit_bzero(blob.bytes.data(), blob.bytes.size());
        blob.bytes.assign(whole, 0);
        blob.received.assign(whole, false);
    }
    std::memcpy(blob.bytes.data() + offset, request.data, request.dataLength);
    std::fill(blob.received.begin() + static_cast<std::ptrdiff_t>(offset),
              blob.received.begin() + static_cast<std::ptrdiff_t>(offset + request.dataLength), true);
    return AppletReply_Ok();
}

Bytes LockSlot(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    RsaSlot* slot = nullptr;
    if (!SlotNumber(request.params[0], &slot, context)) return Refuse(spec, kStatusBadSlot);
    return ApplyLock(context, slot->lock, request.command == 76, request, spec, context.config.rsaLockCode);
}

Bytes PublicKey(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    if (request.dataLength != 1) return Refuse(spec, kStatusBadLength);
    RsaSlot* slot = nullptr;
    if (!SlotNumber(request.data[0], &slot, context)) return Refuse(spec, kStatusBadSlot);
    if (!slot->publicBlob.Complete()) return Refuse(spec, kStatusNoKey);
    return AppletReply_Ok(slot->publicBlob.bytes);
}

Bytes RsaDecrypt(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    if (request.dataLength < 1) return Refuse(spec, kStatusBadLength);
    RsaSlot* slot = nullptr;
    if (!SlotNumber(request.data[0], &slot, context)) return Refuse(spec, kStatusBadSlot);
    if (!slot->privateBlob.Complete()) return Refuse(spec, kStatusNoKey);
    Bytes message;
    switch (Rsa_DecryptWithBlob(slot->privateBlob.bytes, request.data + 1, request.dataLength - 1, &message)) {
    case RsaDecryptResult::kDone: return AppletReply_Ok(message);
    case RsaDecryptResult::kBadKey: return Refuse(spec, kStatusNoKey);
    case RsaDecryptResult::kBadLength: return Refuse(spec, kStatusBadCiphertext);
    case RsaDecryptResult::kOutOfRange:
    case RsaDecryptResult::kBadPadding: break;
    }
    return Refuse(spec, kStatusDecryptFailed);
}

} // namespace

const CommandSpec kProgramAb03[] = {
    {1, false, false, TraceSecret::kRequest, Tea},
    {2, false, false, TraceSecret::kAnswer, Tea},
    {3, false, false, TraceSecret::kRequest, TeaWriteKey},
    {5, false, false, TraceSecret::kRequest, WriteTdesKey},
    {30, false, false, TraceSecret::kNone, PublicKey},
    {31, false, false, TraceSecret::kAnswer, RsaDecrypt},
    {50, false, true, TraceSecret::kRequest, WriteArea},
    {51, false, true, TraceSecret::kAnswer, ReadArea},
    {52, false, true, TraceSecret::kRequest, WriteArea},
    {53, false, true, TraceSecret::kAnswer, ReadArea},
    {54, true, true, TraceSecret::kNone, AreaSize},
    {55, false, true, TraceSecret::kRequest, LockArea},
    {56, false, true, TraceSecret::kRequest, LockArea},
    {70, true, true, TraceSecret::kNone, AreaSize},
    {71, false, false, TraceSecret::kNone, SerialNumber},
    {73, false, false, TraceSecret::kNone, RtcTime},
    {74, false, false, TraceSecret::kRequest, WriteBlobPiece},
    {75, false, false, TraceSecret::kNone, WriteBlobPiece},
    {76, false, false, TraceSecret::kRequest, LockSlot},
    {77, false, false, TraceSecret::kRequest, LockSlot},
    {78, false, true, TraceSecret::kRequest, LockArea},
    {79, false, true, TraceSecret::kRequest, LockArea},
    {0, false, false, TraceSecret::kNone, nullptr},
};

} // namespace vorn::sim

/*
 * Reads, writes and locks the two data areas and runs the TEA operations, all as CallApplet
 * requests to kAppletMain. Byte reads and writes first settle the area's size, clamp the length to
 * it and then send one request; the field functions cut their array into chunks and go through
 * those same byte functions. They share device.areaSize, the cached size of area 1, in which -1
 * means unknown. The field functions fill that cache when needed, while the byte functions refuse
 * area 1 until it is known.
 */
#include "dongle/area_ops.h"

#include <algorithm>
#include <cstring>

#include "dongle/applet.h"
#include "dongle/device_ops.h"
#include "dongle/error_map.h"

namespace vorn {

namespace {

// Records a refused argument directly as an API code; the 0 it returns lets a caller refuse and
// leave in one statement.
int Refuse(DongleDevice& device) {
    Dongle_FailWith(device, kApiErrRefusedArgument);
    return 0;
}

// For answers that passed CallApplet's general form check but have the wrong length for the
// command that was sent.
int Malformed(DongleDevice& device) {
    Dongle_Fail(device, kErrorKindCard, kCardErrMalformedResponse);
    return 0;
}

// The area's size, from the cache for area 1 and from the dongle for area 2.
int AreaSize(DongleDevice& device, std::uint16_t area, std::int16_t* size) {
    if (area == kAreaOne) {
        // An unknown size is refused here and not queried; KnownAreaOneSize is the step that asks
        // the dongle.
        if (device.areaSize < 0) return Refuse(device);
        *size = device.areaSize;
        return 1;
    }
    // An area number other than 0 is handled as area 2, matching the command choices further down.
    // The size is not cached, so each area 2 read or write costs an extra request.
    return Dongle_GetMemSize(device, kAreaTwo, size);
}

// The length that stays inside the area; 0 (and lastError) for a refused range.
int ClampLength(DongleDevice& device, std::uint16_t area, std::int16_t offset, std::int16_t length,
                std::int16_t* clamped) {
    // Tested before the size is looked up, so a negative argument costs no request. OffsetRequest
    // relies on it too, since it casts the offset to unsigned.
    if (offset < 0 || length < 0) return Refuse(device);
    std::int16_t size = 0;
    if (AreaSize(device, area, &size) == 0) return 0;
    // An offset equal to the size is refused even for length 0, which leaves at least one byte for
    // the clamp below. With size 256, offset 250 and length 20, the clamped length is 6.
    if (offset >= size) return Refuse(device);
    *clamped = static_cast<std::int16_t>(std::min<int>(length, size - offset));
    return 1;
}

// The offset travels little-endian in the first two parameter bytes, so 300 becomes 2C 01. The
// other parameters stay zero and the data empty until the caller fills them in.
AppletRequest OffsetRequest(AppletCommand command, std::int16_t offset) {
    AppletRequest request{command, {}, nullptr, 0};
    PutLe16(request.params, static_cast<std::uint16_t>(offset));
    return request;
}

// Fills in area 1's cached size when it is unknown.
int KnownAreaOneSize(DongleDevice& device) {
    if (device.areaSize != -1) return 1;
    if (Dongle_GetMemSize(device, kAreaOne, &device.areaSize) == 1) return 1;
    // Keeps the unknown marker after a failed query, so the next field call asks again.
    device.areaSize = -1;
    return 0;
}

// Runs op over data area 1 in chunks of 128 bytes; a failed chunk ends it.
template <typename ChunkOp>
int ForEachFieldChunk(DongleDevice& device, std::int16_t count, ChunkOp op) {
    if (count < 0) return Refuse(device);
    if (KnownAreaOneSize(device) == 0) return 0;
    // Counts whole 4-byte fields only: a size of 255 gives 63 fields, and the last three bytes are
    // not reached.
    const int capacity = device.areaSize / 4;
    if (capacity <= 0) return Refuse(device);
    // A count beyond the capacity is cut without an error, and a count of 0 succeeds without
    // calling op. With size 1024 and count 100 this is 400 bytes: chunks of 128 at 0, 128 and 256,
    // then 16 at 384.
    const int bytes = std::min<int>(count, capacity) * 4;
    for (int start = 0; start < bytes; start += static_cast<int>(kFieldChunkBytes)) {
        const int length = std::min<int>(bytes - start, static_cast<int>(kFieldChunkBytes));
        // Chunks finished before a failure are not undone, so a failed call may have moved part of
        // the fields.
        if (op(static_cast<std::int16_t>(start), static_cast<std::int16_t>(length)) == 0) return 0;
    }
    return 1;
}

} // namespace

int Dongle_WriteMemory(DongleDevice& device, std::uint16_t area, std::int16_t offset, std::int16_t length,
                       const std::uint8_t* bytes) {
    if (bytes == nullptr) return Refuse(device);
    std::int16_t clamped = 0;
    if (ClampLength(device, area, offset, length, &clamped) == 0) return 0;
    AppletRequest request =
        OffsetRequest(area == kAreaOne ? AppletCommand::WriteArea1 : AppletCommand::WriteArea2, offset);
    request.data = bytes;
    // The write is not split: more than 235 bytes after clamping do not fit a request, and
    // CallApplet refuses them. A shortened write still returns 1, so the caller is not told how
    // many bytes were dropped.
    request.dataLength = static_cast<std::size_t>(clamped);
    AppletResponse response;
    return CallApplet(device, kAppletMain, request, &response);
}

int Dongle_ReadMemory(DongleDevice& device, std::uint16_t area, std::int16_t offset, std::int16_t length,
                      std::uint8_t* output) {
    if (output == nullptr) return Refuse(device);
    std::int16_t clamped = 0;
    // Clamping comes before the per-request limit, so a large length can pass near the area's end:
    // size 1024, offset 900 and length 1000 give 124 bytes.
    if (ClampLength(device, area, offset, length, &clamped) == 0) return 0;
    // The count travels in one parameter byte and the answer must fit one response.
    if (static_cast<std::size_t>(clamped) > kMaxReadPerRequest) return Refuse(device);
    AppletRequest request =
        OffsetRequest(area == kAreaOne ? AppletCommand::ReadArea1 : AppletCommand::ReadArea2, offset);
    request.params[2] = static_cast<std::uint8_t>(clamped);
    AppletResponse response;
    if (CallApplet(device, kAppletMain, request, &response) == 0) return 0;
    // The applet answers with exactly the bytes asked for; anything else is not trusted.
    if (response.dataLength() != static_cast<std::size_t>(clamped)) return Malformed(device);
    // Copied only after every check has passed, so a failed read leaves the output as it was.
    std::memcpy(output, response.data(), response.dataLength());
    return 1;
}

int Dongle_LockMemory(DongleDevice& device, std::uint16_t area, std::int32_t mode, std::uint32_t lockCode) {
    AppletCommand command;
    if (area == kAreaOne) {
        command = mode == 1 ? AppletCommand::LockArea1 : AppletCommand::UnlockArea1;
    } else {
        command = mode == 1 ? AppletCommand::LockArea2 : AppletCommand::UnlockArea2;
    }
    // The lock code goes as data and not in the parameters: the trace shows parameters as they
    // are, while the lock and unlock rows mask the data.
    std::uint8_t code[4];
    PutLe32(code, lockCode);
    const AppletRequest request{command, {}, code, sizeof code};
    AppletResponse response;
    return CallApplet(device, kAppletMain, request, &response);
}

int Dongle_WriteFields(DongleDevice& device, std::int16_t count, const std::uint32_t* values) {
    if (values == nullptr) return Refuse(device);
    return ForEachFieldChunk(device, count, [&](std::int16_t start, std::int16_t length) {
        std::uint8_t chunk[kFieldChunkBytes];
        // The chunk's byte offset gives the index of its first value: the chunk at 128 starts with
        // values[32].
        for (int i = 0; i < length / 4; ++i) PutLe32(chunk + 4 * i, values[start / 4 + i]);
        // Each chunk already ends inside the area and is shorter than the request limit, so the
        // clamp in the write changes nothing.
        return Dongle_WriteMemory(device, kAreaOne, start, length, chunk);
    });
}

int Dongle_ReadFields(DongleDevice& device, std::int16_t count, std::uint32_t* values) {
    if (values == nullptr) return Refuse(device);
    return ForEachFieldChunk(device, count, [&](std::int16_t start, std::int16_t length) {
        std::uint8_t chunk[kFieldChunkBytes];
        if (Dongle_ReadMemory(device, kAreaOne, start, length, chunk) == 0) return 0;
        // Values are stored chunk by chunk, so after a failure those of the earlier chunks have
        // already been replaced.
        for (int i = 0; i < length / 4; ++i) values[start / 4 + i] = GetLe32(chunk + 4 * i);
        return 1;
    });
}

int Dongle_Tea(DongleDevice& device, std::uint8_t mode, std::uint8_t* bytes) {
    if (bytes == nullptr) return Refuse(device);
    std::size_t length = 0;
    if (mode == kTeaEncrypt || mode == kTeaDecrypt) {
        length = 8;
    } else if (mode == kTeaWriteKey) {
        length = 16;
    } else {
        return Refuse(device);
    }
    // The cast works because the three TEA modes have the same numbers as their command codes;
    // changing either set breaks it.
    const AppletRequest request{static_cast<AppletCommand>(mode), {}, bytes, length};
    AppletResponse response;
    if (CallApplet(device, kAppletMain, request, &response) == 0) return 0;
    if (mode == kTeaWriteKey) return 1;
    // The received length is the returned count minus 6. It cannot wrap here, because CallApplet
    // succeeds only when the whole header arrived.
    if (response.receivedDataLength() != 8) return Malformed(device);
    std::memcpy(bytes, response.data(), 8);
    return 1;
}

} // namespace vorn

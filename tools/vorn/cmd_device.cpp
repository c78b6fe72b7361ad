// vorn list, vorn info.
#include <cstdio>
#include <ctime>

#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"
#include "device/device_table.h"
#include "dongle/vorn_dongle.h"
#include "text_codec.h"

namespace vorn::cli {

namespace {

// The record spreads the version word one nibble per byte (0x0230 as 0x00020300).
std::string VersionText(std::uint32_t spread) {
    const unsigned word = (spread >> 24 & 0xF) << 12 | (spread >> 16 & 0xF) << 8 | (spread >> 8 & 0xF) << 4 |
                          (spread & 0xF);
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", word);
    return text;
}

const char* KindName(std::int32_t kind) {
    if (kind == kDeviceHid) return "hid";
    if (kind == kDeviceDriver) return "driver";
    return "unknown";
}

std::string UtcText(std::uint32_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (gmtime_r(&time, &calendar) == nullptr) return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &calendar);
    return text;
}

Status AreaSizes(DongleDevice& device, std::int16_t* area1, std::int16_t* area2) {
    if (device.areaSize < 0 && Dongle_GetMemSize(device, kAreaOne, &device.areaSize) != 1) {
        device.areaSize = -1;
        return Session_Failed(device, "reading the size of data area 1");
    }
    *area1 = device.areaSize;
    if (Dongle_GetMemSize(device, kAreaTwo, area2) != 1) return Session_Failed(device, "reading the size of data area 2");
    return Status_Ok();
}

} // namespace

Status Command_List(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 0, 0);
    if (status.ok() && invocation.hasDongleSerial) status = Status_Usage("--dongle does not apply to vorn list");
    if (!status.ok()) return status;
    if (Dongle_RefreshList() != 1) return Status_Api("cannot list the attached dongles", TheDongleList().lastError);

    Json dongles = Json::Array();
    std::string text;
    for (const auto& device : TheDongleList().devices) {
        const DeviceSlot* slot = DeviceTable_Slot(device->card.slotIndex);
        const std::string kind = slot != nullptr ? KindName(slot->kind) : "unknown";
        const std::string path = slot != nullptr ? slot->path : "";
        const std::string version = VersionText(device->card.version);
        std::int32_t serial = 0;
        const bool known = Dongle_GetSerialNo(*device, &serial) == 1;
        Json entry = Json::Object();
        entry.Set("slot", Json::Integer(device->card.slotIndex));
        entry.Set("kind", Json::String(kind));
        entry.Set("path", Json::String(path));
        entry.Set("version", Json::String(version));
        entry.Set("serial", known ? Json::Integer(serial) : Json());
        if (!known) entry.Set("serialError", Json::Integer(device->lastError));
        dongles.Push(std::move(entry));
        char line[64];
        std::snprintf(line, sizeof line, "%-5u %-7s %-8s %-11s ", static_cast<unsigned>(device->card.slotIndex),
                      kind.c_str(), version.c_str(), known ? std::to_string(serial).c_str() : "unreadable");
        text += line + path + "\n";
    }
    if (dongles.items().empty() && !invocation.json) {
        std::fprintf(stderr, "vorn: no Vorn dongle is attached\n");
        return Status_Ok();
    }
    if (!text.empty()) text = "SLOT  KIND    VERSION  SERIAL      PATH\n" + text;
    return Output_TextOr(invocation, text, Json::Object().Set("dongles", std::move(dongles)));
}

Status Command_Info(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 0, 0);
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    if (!status.ok()) return status;

    std::int32_t serial = 0;
    if (Dongle_GetSerialNo(*device, &serial) != 1) return Session_Failed(*device, "reading the serial number");
    std::uint8_t gusn[kGusnLength];
    if (Dongle_Open(*device) != 1 || Dongle_GetGUSN(*device, gusn) != 1) {
        return Session_Failed(*device, "reading the GUSN");
    }
    std::int16_t area1 = 0;
    std::int16_t area2 = 0;
    status = AreaSizes(*device, &area1, &area2);
    if (!status.ok()) return status;
    std::uint8_t clock[kMaxReadPerRequest];
    std::size_t clockLength = sizeof clock;
    if (Dongle_GetRtcTime(*device, clock, &clockLength) != 1) return Session_Failed(*device, "reading the clock");
    if (clockLength < 4) return Status_Device("the dongle's clock answer holds " + std::to_string(clockLength) + " bytes, not 4");
    const std::uint32_t seconds = GetLe32(clock);

    Json record = Json::Object();
    record.Set("serial", Json::Integer(serial));
    record.Set("gusn", Json::String(Hex_Encode(gusn, sizeof gusn)));
    record.Set("area1Size", Json::Integer(area1));
    record.Set("area2Size", Json::Integer(area2));
    record.Set("cardVersion", Json::String(VersionText(device->card.version)));
    record.Set("clock", Json::String(UtcText(seconds)));
    record.Set("clockSeconds", Json::Integer(seconds));
    return Output_Record(invocation, record);
}

} // namespace vorn::cli

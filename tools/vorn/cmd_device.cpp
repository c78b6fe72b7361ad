// vorn list, vorn info.
#include <cstdio>
#include <ctime>

#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"
#include "text_codec.h"

namespace vorn::cli {

namespace {

std::string VersionText(std::uint16_t word) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
    return text;
}

const char* KindName(std::int32_t kind) {
    if (kind == VORN_KIND_HID) return "hid";
    if (kind == VORN_KIND_DRIVER) return "driver";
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

std::uint32_t Le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

Status AreaSizes(const Chosen& chosen, std::int16_t* area1, std::int16_t* area2) {
    if (chosen.facts.area1_size >= 0) {
        *area1 = chosen.facts.area1_size;
    } else if (vorn_get_mem_size(chosen.dongle, VORN_AREA_ONE, area1) != 1) {
        return Session_Failed(chosen, "reading the size of data area 1");
    }
    if (vorn_get_mem_size(chosen.dongle, VORN_AREA_TWO, area2) != 1) {
        return Session_Failed(chosen, "reading the size of data area 2");
    }
    return Status_Ok();
}

// --dongle given on the line narrows the list to the dongle it names
// (VORN_DONGLE, a default for commands on one dongle, does not).
bool Wanted(const Invocation& invocation, const std::string& path, bool serialKnown, std::int32_t serial) {
    if (invocation.dongle.empty() || invocation.dongleFromEnvironment) return true;
    if (Args_IsDevicePath(invocation.dongle)) return invocation.dongle == path;
    std::int64_t wanted = 0;
    return serialKnown && Number_Parse(invocation.dongle, INT32_MIN, INT32_MAX, &wanted) && wanted == serial;
}

// Devices the refresh found but could not use, with the reason.
void ListUnusable(const Invocation& invocation, Json* records, std::string* text) {
    const int count = vorn_list_unusable_count();
    for (int i = 0; i < count; ++i) {
        vorn_unusable_device device{};
        if (vorn_list_unusable(i, &device) != 1) continue;
        // An unusable dongle has no serial number to match.
        if (!Wanted(invocation, device.path, false, 0) && Args_IsDevicePath(invocation.dongle)) continue;
        Json entry = Json::Object();
        entry.Set("kind", Json::String(KindName(device.kind)));
        entry.Set("path", Json::String(device.path));
        entry.Set("reason", Json::String(device.text));
        entry.Set("linkReason", Json::Integer(device.reason));
        if (device.os_error != 0) entry.Set("osError", Json::Integer(device.os_error));
        records->Push(std::move(entry));
        *text += "cannot be used: " + std::string(device.path) + " (" + KindName(device.kind) + "): " + device.text + "\n";
    }
}

} // namespace

Status Command_List(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 0, 0);
    if (!status.ok()) return status;
    if (vorn_refresh_list() != 1) return Status_Api("cannot list the attached dongles", vorn_list_last_error());

    Json dongles = Json::Array();
    std::string text;
    for (int i = 0; i < vorn_list_count(); ++i) {
        vorn_dongle* dongle = vorn_list_dongle(i);
        vorn_dongle_facts facts{};
        if (vorn_dongle_describe(dongle, &facts) != 1) continue;
        const std::string kind = KindName(facts.kind);
        const std::string version = VersionText(facts.card_version);
        std::int32_t serial = 0;
        const bool known = vorn_get_serial_no(dongle, &serial) == 1;
        if (!Wanted(invocation, facts.path, known, serial)) continue;
        Json entry = Json::Object();
        entry.Set("slot", Json::Integer(facts.slot));
        entry.Set("kind", Json::String(kind));
        entry.Set("path", Json::String(facts.path));
        entry.Set("version", Json::String(version));
        entry.Set("serial", known ? Json::Integer(serial) : Json());
        if (!known) entry.Set("serialError", Json::Integer(vorn_dongle_last_error(dongle)));
        dongles.Push(std::move(entry));
        char line[64];
        std::snprintf(line, sizeof line, "%-5u %-7s %-8s %-11s ", static_cast<unsigned>(facts.slot), kind.c_str(),
                      version.c_str(), known ? std::to_string(serial).c_str() : "unreadable");
        text += line + std::string(facts.path) + "\n";
    }
    Json unusable = Json::Array();
    std::string unusableText;
    ListUnusable(invocation, &unusable, &unusableText);
    const bool named = !invocation.dongle.empty() && !invocation.dongleFromEnvironment;
    if (named && dongles.items().empty()) {
        // The dongle asked for is not there (exit 3) or not usable (exit 5): as for any command.
        Chosen chosen;
        Status missing = Session_Select(invocation, Access::kRead, &chosen);
        if (!missing.ok()) return missing;
    }
    if (!text.empty()) text = "SLOT  KIND    VERSION  SERIAL      PATH\n" + text;
    if (dongles.items().empty() && !invocation.json) std::fprintf(stderr, "vorn: no Vorn dongle is attached\n");
    return Output_TextOr(invocation, text + unusableText,
                         Json::Object().Set("dongles", std::move(dongles)).Set("unusable", std::move(unusable)));
}

Status Command_Info(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 0, 0);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kRead, &chosen);
    if (!status.ok()) return status;

    std::int32_t serial = 0;
    if (vorn_get_serial_no(chosen.dongle, &serial) != 1) return Session_Failed(chosen, "reading the serial number");
    std::uint8_t gusn[VORN_GUSN_BYTES];
    if (vorn_dongle_open(chosen.dongle) != 1 || vorn_get_gusn(chosen.dongle, gusn) != 1) {
        return Session_Failed(chosen, "reading the GUSN");
    }
    std::int16_t area1 = 0;
    std::int16_t area2 = 0;
    status = AreaSizes(chosen, &area1, &area2);
    if (!status.ok()) return status;
    std::uint8_t clock[VORN_RTC_CAPACITY];
    std::size_t clockLength = sizeof clock;
    if (vorn_get_rtc_time(chosen.dongle, clock, &clockLength) != 1) return Session_Failed(chosen, "reading the clock");
    if (clockLength < 4) return Status_Device("the dongle's clock answer holds " + std::to_string(clockLength) + " bytes, not 4");
    const std::uint32_t seconds = Le32(clock);

    Json record = Json::Object();
    record.Set("serial", Json::Integer(serial));
    record.Set("gusn", Json::String(Hex_Encode(gusn, sizeof gusn)));
    record.Set("area1Size", Json::Integer(area1));
    record.Set("area2Size", Json::Integer(area2));
    record.Set("cardVersion", Json::String(VersionText(chosen.facts.card_version)));
    record.Set("clock", Json::String(UtcText(seconds)));
    record.Set("clockSeconds", Json::Integer(seconds));
    record.Set("path", Json::String(chosen.facts.path));
    return Output_Record(invocation, record);
}

} // namespace vorn::cli

// Snapshots of the attached devices: one scan, and one connection to each
// usable dongle of the product for its serial number.
#include <cerrno>
#include <new>

#include "api/dev_scan.h"
#include "api/objects.h"
#include "dongle/device_ops.h"

namespace vorn::api {

namespace {

// Builds a list from one scan and hands out its entries, texts and notes. Unusable devices come
// first, then the cards, of which those of the product are asked for their serial number. A dongle
// that fails becomes an entry with a status and a reason and does not fail the list. The list owns
// what the getters point to, so those pointers end with vorn_dev_list_free.
int ReasonCode(LinkReason reason) {
    switch (reason) {
    case LinkReason::kPermission: return VORN_ERR_PERMISSION;
    case LinkReason::kBusy: return VORN_ERR_BUSY;
    case LinkReason::kNotAnswering: return VORN_ERR_NOT_ANSWERING;
    case LinkReason::kMalformed: return VORN_ERR_MALFORMED;
    case LinkReason::kGone: return VORN_ERR_GONE;
    case LinkReason::kIo:
    case LinkReason::kOk: break;
    }
    return VORN_ERR_UNUSABLE;
}

vorn_dev_info Unusable(const UnusableDevice& device) {
    vorn_dev_info info;
    info.path = device.path;
    info.kind = device.kind;
    info.status = ReasonCode(device.reason);
    // The device's own text is preferred; an empty one is replaced by the general text of the
    // status.
    info.reason = device.text[0] != '\0' ? device.text : vorn_strerror(info.status);
    if (device.reason == LinkReason::kPermission) {
        // Appended to the reason, so the text above stays readable in front of the advice.
        info.reason += ": install the udev rule (70-vorn-dongle.rules) or ask who administers this computer";
    }
    return info;
}

// A usable dongle's entry: its serial number read in one session.
vorn_dev_info Usable(vorn_ctx& ctx, const CardInfo& card) {
    vorn_dev_info info;
    Card_DevicePath(card, &info.path, &info.kind);
    info.cardVersion = VersionWord(card.version);
    // Prepared with the context's settings, and only for this entry: the device goes away when the
    // function returns.
    std::unique_ptr<DongleDevice> device = DongleDevice_Prepare(card, &ctx.profile.settings);
    std::int32_t serial = 0;
    if (Dongle_GetSerialNo(*device, &serial) == 1) {
        info.hasSerial = true;
        info.serial = static_cast<std::uint32_t>(serial);
    } else {
        // Read before the close below, which can record a failure of its own on the same device.
        info.status = CodeOfFailure(*device);
        info.reason = vorn_strerror(info.status);
    }
    // Reached on both paths, so no session stays open for a dongle that is merely listed.
    Dongle_Close(*device);
    return info;
}

} // namespace

// Declared ahead because vorn_dev_list_new uses it before its definition.
int MakeList(vorn_ctx& ctx, const Scan& scan, vorn_dev_list** list);

} // namespace vorn::api

extern "C" {

int vorn_dev_list_new(vorn_ctx* ctx, vorn_dev_list** list) {
    using namespace vorn;
    // Refused before the scan, so a bad call reaches no device.
    if (list == nullptr) return VORN_ERR_ARGUMENT;
    return api::OnScan(ctx, [&](const api::Scan& scan) { return api::MakeList(*ctx, scan, list); });
}

} // extern "C"

namespace vorn::api {

int MakeList(vorn_ctx& ctx, const Scan& scan, vorn_dev_list** list) {
    auto* made = new (std::nothrow) vorn_dev_list;
    if (made == nullptr) return VORN_ERR_NO_MEMORY;
    // The notes are copied because the list outlives the scan.
    made->notes = scan.notes;
    for (const UnusableDevice& device : scan.unusable) made->entries.push_back(Unusable(device));
    for (const CardInfo& card : scan.cards) {
        // Only cards of the product are connected to; others are listed from what the scan already
        // knows.
        if (Dongle_IsProduct(card, ctx.profile.settings)) {
            made->entries.push_back(Usable(ctx, card));
        } else {
            vorn_dev_info info;
            Card_DevicePath(card, &info.path, &info.kind);
            info.cardVersion = VersionWord(card.version);
            info.status = VORN_ERR_UNUSABLE;
            info.reason = "a card of another product";
            made->entries.push_back(std::move(info));
        }
    }
    *list = made;
    // The caller's pointer is set only once the list is complete; when the list cannot be
    // allocated it stays as it was.
    return VORN_OK;
}

} // namespace vorn::api

extern "C" {

void vorn_dev_list_free(vorn_dev_list** list) {
    // The pointer is set to null after the delete, so a second call with the same variable does
    // nothing.
    if (list == nullptr || *list == nullptr) return;
    delete *list;
    *list = nullptr;
}

size_t vorn_dev_list_count(const vorn_dev_list* list) { return list != nullptr ? list->entries.size() : 0; }

const vorn_dev_info* vorn_dev_list_get(const vorn_dev_list* list, size_t index) {
    // Both this and the notes below can be walked from index 0 until null is returned.
    if (list == nullptr || index >= list->entries.size()) return nullptr;
    return &list->entries[index];
}

const char* vorn_dev_list_note(const vorn_dev_list* list, size_t index) {
    if (list == nullptr || index >= list->notes.size()) return nullptr;
    return list->notes[index].c_str();
}

const char* vorn_dev_info_path(const vorn_dev_info* info) { return info != nullptr ? info->path.c_str() : ""; }

int vorn_dev_info_kind(const vorn_dev_info* info) { return info != nullptr ? info->kind : 0; }

// A null entry gives an error rather than 0, so it is not taken for a usable dongle.
int vorn_dev_info_status(const vorn_dev_info* info) { return info != nullptr ? info->status : VORN_ERR_ARGUMENT; }

const char* vorn_dev_info_reason(const vorn_dev_info* info) { return info != nullptr ? info->reason.c_str() : ""; }

uint16_t vorn_dev_info_card_version(const vorn_dev_info* info) { return info != nullptr ? info->cardVersion : 0; }

int vorn_dev_info_serial(const vorn_dev_info* info, uint32_t* serial) {
    if (info == nullptr || serial == nullptr) return VORN_ERR_ARGUMENT;
    // Without a serial number the output is left untouched; the entry's status and reason tell
    // why.
    if (!info->hasSerial) return VORN_ERR_UNUSABLE;
    *serial = info->serial;
    return VORN_OK;
}

} // extern "C"

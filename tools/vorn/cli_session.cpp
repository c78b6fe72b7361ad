#include "cli_session.h"

namespace vorn::cli {

Status Session_Failed(const DongleDevice& device, const std::string& what) {
    return Status_Api(what + " failed", device.lastError);
}

Status Session_Select(const Invocation& invocation, DongleDevice** device) {
    if (Dongle_RefreshList() != 1) return Status_Api("cannot list the attached dongles", TheDongleList().lastError);
    DongleList& list = TheDongleList();
    if (list.count < 1) return Status_NoDongle("no Vorn dongle is attached");
    if (!invocation.hasDongleSerial) {
        *device = list.devices.front().get();
        return Status_Ok();
    }
    std::string seen;
    for (const auto& candidate : list.devices) {
        std::int32_t serial = 0;
        const bool known = Dongle_GetSerialNo(*candidate, &serial) == 1;
        if (known && serial == invocation.dongleSerial) {
            *device = candidate.get();
            return Status_Ok();
        }
        seen += (seen.empty() ? "" : ", ") + (known ? std::to_string(serial) : std::string("unreadable"));
    }
    return Status_NoDongle("no attached dongle has serial number " + std::to_string(invocation.dongleSerial) +
                           " (attached: " + seen + ")");
}

} // namespace vorn::cli

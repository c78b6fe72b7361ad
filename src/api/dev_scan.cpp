#include "api/dev_scan.h"

#include <vorn/vorn.h>

#include <cerrno>

namespace vorn::api {

int Scan_Run(Scan* scan) {
    std::vector<UnusableDevice> found;
    if (Dongle_ScanCards(&scan->cards, &found) != kCardOk) return VORN_ERR_IO;
    for (const UnusableDevice& device : found) {
        // A directory the scan refused is listed by the platform as a device
        // that cannot be opened (ENOTDIR); it is a place, not a device.
        if (device.osError == ENOTDIR) {
            scan->notes.push_back(device.text);
        } else {
            scan->unusable.push_back(device);
        }
    }
    return VORN_OK;
}

} // namespace vorn::api

// One look at the machine for the public API: the cards attached, the
// devices that cannot be used and the places the scan could not look at.
#pragma once

#include <string>
#include <vector>

#include "api/objects.h"
#include "card/card_session.h"
#include "device/discovery.h"
#include "device/link_reason.h"
#include "dongle/device_list.h"

namespace vorn::api {

struct Scan {
    std::vector<CardInfo> cards; // every attached card, of any product
    std::vector<UnusableDevice> unusable;
    std::vector<std::string> notes; // refused directories, as texts
};

// VORN_OK, or the API's code when no listing could be made.
int Scan_Run(Scan* scan);

// Runs use(scan) after one scan made for a context, traced to it; the scan's
// failure code when none could be made. The sessions use opens on the cards
// take the connections the scan made; the rest are closed after it.
template <typename Use>
int OnScan(vorn_ctx* ctx, Use use) {
    if (ctx == nullptr) return VORN_ERR_ARGUMENT;
    const TraceTarget target = TraceOf(*ctx);
    const TraceScope scope(target);
    Scan scan;
    int result = Scan_Run(&scan);
    if (result == VORN_OK) result = use(scan);
    Dongle_EndScan();
    return result;
}

} // namespace vorn::api

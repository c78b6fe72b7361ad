// Why the last exchange failed at the link, for callers that explain failures.
#include <vorn/vorn1.h>

#include "device/link_reason.h"

extern "C" {

int vorn_last_link_reason(void) { return static_cast<int>(vorn::LinkReason_Last()); }

const char* vorn_link_reason_text(int reason) {
    if (reason < VORN_LINK_OK || reason > VORN_LINK_IO) return "unknown link failure";
    return vorn::LinkReason_Text(static_cast<vorn::LinkReason>(reason));
}

} // extern "C"

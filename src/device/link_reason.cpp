/*
 * Keeps one failure cause per thread, overwritten by each set or clear, and maps causes to fixed
 * text.
 */
#include "device/link_reason.h"

namespace vorn {

namespace {
// Per thread: the thread that made an exchange reads why it failed.
thread_local LinkReason lastReason = LinkReason::kOk;
} // namespace

void LinkReason_Set(LinkReason reason) { lastReason = reason; }
void LinkReason_Clear() { lastReason = LinkReason::kOk; }
// Reading leaves the cause in place, so clear it before an operation, or an older failure may be
// read.
LinkReason LinkReason_Last() { return lastReason; }

const char* LinkReason_Text(LinkReason reason) {
    switch (reason) {
    case LinkReason::kOk: return "no link failure";
    case LinkReason::kBusy: return "dongle busy: another process kept it locked past the wait bound";
    case LinkReason::kNotAnswering: return "the dongle did not answer in time";
    case LinkReason::kGone: return "the dongle was unplugged or its handle is no longer valid";
    case LinkReason::kPermission: return "permission denied on the device node";
    case LinkReason::kMalformed: return "the dongle's answer was cut short or not the report asked for";
    case LinkReason::kIo: return "input/output failure of the operating system";
    }
    // Reached only by a value that is no enumerator; without a default case, compilers can warn of
    // a missing one.
    return "unknown link failure";
}

} // namespace vorn

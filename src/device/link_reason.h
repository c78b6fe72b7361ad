// Why the most recent exchange with a dongle failed below the card: the link
// returns only -1, and the layers above map that to one API code, so the cause
// (a lock held too long, a node the user may not open, a cut report) is kept
// here for tools that explain failures. Kept per thread; every exchange
// that succeeds resets it.
#pragma once

namespace vorn {

enum class LinkReason {
    kOk = 0,
    kBusy = 1,         // another process held the dongle's lock past the wait bound
    kNotAnswering = 2, // the dongle did not answer in time
    kGone = 3,         // unplugged, or the handle is no longer valid
    kPermission = 4,   // the device node may not be opened by this user
    kMalformed = 5,    // an answer cut short or not framed as the report asked for
    kIo = 6,           // any other failure of the operating system
};

void LinkReason_Set(LinkReason reason);
void LinkReason_Clear();
LinkReason LinkReason_Last();
const char* LinkReason_Text(LinkReason reason);

} // namespace vorn

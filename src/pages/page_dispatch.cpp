/*
 * Rebuilds the shared device list ahead of a command and, if it stays empty, asks for a dongle and
 * ends the command.
 */
#include "pages/page_dispatch.h"

#include "dongle/vorn_dongle.h"
#include "pages/page_ids.h"

namespace vorn {

bool NeedsFreshList(int id) { return id != kIdLedButton && id != kIdClose && id != kIdCancel; }

int RefreshListForCommand() {
    Dongle_RefreshList();
    DongleList& list = TheDongleList();
    if (list.count != 0) return list.count;
    return Dongle_RefreshList() == 1 ? list.count : list.lastError;
}

bool RefreshOrAskForDongle(PageView& view) {
    // Only 0 counts as no dongle: a nonzero lastError from the second refresh also lets the
    // command go on.
    if (RefreshListForCommand() != 0) return true;
    view.ShowMessage(kConnectDongleText, MessageKind::kWarning);
    Dongle_ClearList();
    return false;
}

} // namespace vorn

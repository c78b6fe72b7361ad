/*
 * Routes the extended page's commands to the functions that carry them out, with a device list
 * built just for the command. The list is refreshed before the switch, the chosen function uses
 * it, and it is cleared afterwards. Closing skips the list and only hides the page.
 */
#include "pages/extended_page.h"

#include "dongle/vorn_dongle.h"
#include "pages/page_dispatch.h"
#include "pages/page_ids.h"
#include "pages/page_templates.h"

namespace vorn {

void ExtendedPage_Init(ExtendedPage&, PageView& view) {
    view.LimitText(kIdHmacKey, kHmacKeyMaxLength);
    view.LimitText(kIdTdesKey, kTdesKeyMaxLength);
    view.LimitText(kIdRsaPlain, kRsaPlainMaxLength);
}

bool ExtendedPage_OnCommand(ExtendedPage& page, PageView& view, int command) {
    // No LED gate here: this page works while the basic page's LED blinks.
    const int id = CommandId(command);
    const bool refreshed = NeedsFreshList(id);
    // Ends the command before any page function runs; RefreshOrAskForDongle has by then shown its
    // message and cleared the list.
    if (refreshed && !RefreshOrAskForDongle(view)) return false;

    switch (id) {
    case kIdClose:
    case kIdCancel:
        view.SetVisible(false);
        return true;
    case kIdHmacWriteKey:
        ExtendedPage_WriteHmacKey(page, view);
        break;
    case kIdHmacGetHash:
        ExtendedPage_HmacSha1(page, view);
        break;
    case kIdTdesWriteKey:
        ExtendedPage_WriteTdesKey(page, view);
        break;
    case kIdTdesEncrypt:
        ExtendedPage_TdesEncrypt(page, view);
        break;
    case kIdTdesDecrypt:
        ExtendedPage_TdesDecrypt(page, view);
        break;
    case kIdGetTime:
        ExtendedPage_ShowClock(page, view);
        break;
    case kIdRsaEncrypt:
        ExtendedPage_RsaEncrypt(page, view);
        break;
    case kIdRsaDecrypt:
        ExtendedPage_RsaDecrypt(page, view);
        break;
    case kIdCreateKeyPair:
        ExtendedPage_GenerateKeyPair(page, view);
        break;
    case kIdKeyPairLock1:
    case kIdKeyPairLock2:
    case kIdKeyPairLock3:
        // The box's ID gives the key pair, whatever radio button is selected: 1096 - 1095 + 1 is
        // pair 2. The three IDs must stay consecutive.
        ExtendedPage_LockKeyPair(page, view, id - kIdKeyPairLock1 + 1);
        break;
    default:
        break;
    }
    // Cases leave the switch with break, not return, so that the list is cleared here, after
    // unknown IDs too.
    if (refreshed) Dongle_ClearList();
    return false;
}

} // namespace vorn

// The extended page: HMAC-SHA1 and TDES computed by the dongle, the RSA key
// pairs of its three slots, and its real-time clock. Binary results show as
// Base64 text. The window calls ExtendedPage_Init once when the page is
// created and ExtendedPage_OnCommand for every button press and check-box or
// radio-button click, with the control's ID.
#pragma once

#include "pages/page_view.h"

namespace vorn {

// The page keeps no state beyond its controls.
struct ExtendedPage {};

// Limits the key and RSA plaintext fields; addresses no device.
void ExtendedPage_Init(ExtendedPage& page, PageView& view);
// Runs the command; true when it was handled (OK and cancel hide the page),
// false to let the toolkit's default processing continue.
bool ExtendedPage_OnCommand(ExtendedPage& page, PageView& view, int command);

// HMAC-SHA1 and TDES.
void ExtendedPage_WriteHmacKey(ExtendedPage& page, PageView& view);
void ExtendedPage_HmacSha1(ExtendedPage& page, PageView& view);
void ExtendedPage_WriteTdesKey(ExtendedPage& page, PageView& view);
void ExtendedPage_TdesEncrypt(ExtendedPage& page, PageView& view);
void ExtendedPage_TdesDecrypt(ExtendedPage& page, PageView& view);

// RSA key pairs. The selection is 1, 2 or 3, or 0 after asking for one.
int ExtendedPage_SelectedKeyPair(ExtendedPage& page, PageView& view);
void ExtendedPage_GenerateKeyPair(ExtendedPage& page, PageView& view);
void ExtendedPage_LockKeyPair(ExtendedPage& page, PageView& view, int keyPair);
void ExtendedPage_RsaEncrypt(ExtendedPage& page, PageView& view);
void ExtendedPage_RsaDecrypt(ExtendedPage& page, PageView& view);

// The real-time clock as UTC text.
void ExtendedPage_ShowClock(ExtendedPage& page, PageView& view);

} // namespace vorn

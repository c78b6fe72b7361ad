// From the library's failure codes to CKR_* codes.
#include "module.h"

namespace vorn::p11 {

// Picks the CKR_* code after a failed dongle call: DongleFailure weighs the token's last error
// against the link's state, and IsAppletRefusal tells it whether a card program said no.
bool IsAppletRefusal(int16_t apiCode) {
    if (apiCode == VORN_ERR_APPLET_DEFAULT) return true;
    vorn_internal_code codes[4];
    const std::size_t count = vorn_error_internal_codes(apiCode, codes, 4);
    for (std::size_t i = 0; i < count && i < 4; ++i) {
        if (codes[i].kind == VORN_ERROR_KIND_APPLET) return true;
    }
    return false;
}

CK_RV DongleFailure(Token& token, CK_RV refusal) {
    const int16_t code = token.dongle != nullptr ? vorn_dongle_last_error(token.dongle) : VORN_ERR_NO_DONGLE;
    const int link = vorn_last_link_reason();
    // Comes first because a lost dongle must also mark the token removed, whatever else was
    // reported.
    if (link == VORN_LINK_GONE || code == VORN_ERR_NO_DONGLE) {
        MarkRemoved(token);
        return CKR_DEVICE_REMOVED;
    }
    if (link != VORN_LINK_OK) return CKR_DEVICE_ERROR;
    if (code == VORN_ERR_LOCKED) return CKR_ACTION_PROHIBITED;
    if (IsAppletRefusal(code)) return refusal;
    return CKR_DEVICE_ERROR;
}

} // namespace vorn::p11

// The build-time settings of this library, without the access code.
#include <vorn/vorn1.h>

#include <cstring>

#include "vorn_settings.h"

// Copies the library's build-time settings into the caller's structure; the assertions make sure
// each text has exactly the copied length plus its ending NUL.
static_assert(sizeof vorn::kProductCode == VORN_PRODUCT_CODE_BYTES + 1);
static_assert(sizeof vorn::kTdesIv == VORN_TDES_IV_BYTES + 1);

extern "C" {

void vorn_get_settings(vorn_settings* settings) {
    if (settings == nullptr) return;
    // Also supplies the NUL after product_code, since the copy below fills only its first 8 bytes.
    std::memset(settings, 0, sizeof *settings);
    std::memcpy(settings->product_code, vorn::kProductCode, VORN_PRODUCT_CODE_BYTES);
    settings->area1_lock_code = vorn::kArea1LockCode;
    settings->area2_lock_code = vorn::kArea2LockCode;
    settings->rsa_lock_code = vorn::kRsaLockCode;
    std::memcpy(settings->tdes_iv, vorn::kTdesIv, VORN_TDES_IV_BYTES);
}

} // extern "C"

// Compiles the public header alone as C++17.
#include <vorn/vorn.h>

int vorn_header_check_cpp();

// Returns nonzero when a fresh profile yields its product code within 16 bytes and the linked
// version number equals the header's.
int vorn_header_check_cpp() {
    vorn_profile* profile = vorn_profile_new();
    char code[16];
    size_t len = sizeof code;
    const int ok = vorn_profile_get(profile, VORN_PROFILE_PRODUCT_CODE, code, &len) == VORN_OK &&
                   vorn_version_number() == VORN_VERSION_NUMBER;
    vorn_profile_free(&profile);
    return ok;
}

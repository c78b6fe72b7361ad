// Compiles the public header alone as C++17.
#include <vorn/vorn.h>

int vorn_header_check_cpp();

int vorn_header_check_cpp() {
    vorn_settings settings{};
    vorn_get_settings(&settings);
    return settings.product_code[0] != 0 && vorn_version_number() == VORN_VERSION_NUMBER;
}

/* Compiles the public header alone as C11: every type and function usable. */
#include <vorn/vorn.h>

int vorn_header_check_c(void);

int vorn_header_check_c(void) {
    vorn_dongle_facts facts;
    vorn_rsa_public_key key;
    (void)facts;
    (void)key;
    return vorn_version_number() == VORN_VERSION_NUMBER && vorn_error_text(VORN_ERR_LOCKED) != NULL;
}

/* Compiles the public header alone as C11: every type and function usable. */
#include <vorn/vorn.h>

int vorn_header_check_c(void);

int vorn_header_check_c(void) {
    vorn_ctx *ctx = vorn_ctx_new(NULL);
    int ok = ctx != NULL && vorn_version_number() == VORN_VERSION_NUMBER && vorn_strerror(VORN_ERR_LOCKED) != NULL;
    vorn_ctx_free(&ctx);
    return ok;
}

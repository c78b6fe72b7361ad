/* Finds a Vorn dongle, prints its serial number and has it compute an
 * HMAC-SHA1 of the first argument (with the HMAC key the dongle holds). */
#include <stdio.h>
#include <string.h>

#include <vorn/vorn.h>

static int fail(const char *what, int code) {
    fprintf(stderr, "%s: %s (%d)\n", what, vorn_strerror(code), code);
    return 1;
}

int main(int argc, char **argv) {
    const char *text = argc > 1 ? argv[1] : "hello, dongle";
    vorn_ctx *ctx = vorn_ctx_new(NULL); /* the library's built-in profile */
    vorn_dev *dev = NULL;
    uint32_t serial = 0;
    uint8_t digest[VORN_HMAC_DIGEST_BYTES];
    size_t length = sizeof digest;
    int result;

    if (ctx == NULL) return fail("vorn_ctx_new", VORN_ERR_NO_MEMORY);
    result = vorn_dev_open(ctx, NULL, &dev);
    if (result != VORN_OK) {
        vorn_ctx_free(&ctx);
        return fail("no Vorn dongle", result);
    }
    result = vorn_dev_serial(dev, &serial);
    if (result == VORN_OK) result = vorn_dev_hmac_sha1(dev, (const uint8_t *)text, strlen(text), digest, &length);
    if (result == VORN_OK) {
        printf("serial %08X\nhmac-sha1 ", (unsigned)serial);
        for (size_t i = 0; i < length; ++i) printf("%02x", digest[i]);
        printf("\n");
    } else {
        fail("dongle", result);
    }
    vorn_dev_close(&dev);
    vorn_ctx_free(&ctx);
    return result == VORN_OK ? 0 : 1;
}

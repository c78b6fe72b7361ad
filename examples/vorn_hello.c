/* Finds the first Vorn dongle, prints its serial number and the HMAC-SHA1
 * the dongle computes of a text with the key it holds. */
#include <stdio.h>
#include <string.h>

#include <vorn/vorn.h>

int main(int argc, char **argv) {
    const char *text = argc > 1 ? argv[1] : "hello, dongle";
    vorn_dongle *dongle = vorn_first_dongle();
    if (dongle == NULL) {
        fprintf(stderr, "no Vorn dongle found (%s)\n", vorn_link_reason_text(vorn_last_link_reason()));
        return 1;
    }
    int32_t serial = 0;
    uint8_t digest[VORN_HMAC_DIGEST_BYTES + 1]; /* the library adds a zero byte */
    int16_t length = VORN_HMAC_DIGEST_BYTES;
    if (!vorn_get_serial_no(dongle, &serial) ||
        !vorn_hmac_sha1(dongle, (const uint8_t *)text, (int16_t)strlen(text), digest, &length)) {
        int16_t code = vorn_dongle_last_error(dongle);
        fprintf(stderr, "dongle error %d: %s\n", code, vorn_error_text(code));
        return 1;
    }
    printf("serial %08X\nhmac-sha1 ", (unsigned)serial);
    for (int i = 0; i < length; ++i) printf("%02x", digest[i]);
    printf("\n");
    vorn_clear_list();
    return 0;
}

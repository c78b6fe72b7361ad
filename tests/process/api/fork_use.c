/* A program that opens a dongle, forks, and uses it on both sides: the child
 * frees the handle it inherited and opens the dongle with a context of its
 * own while the parent goes on with its handle. Built over the public header
 * alone. Prints "parent HEX" and "child HEX", the HMAC-SHA1 each computed of
 * "fork" under the key 0x01..0x19, and exits 0 when every call succeeded,
 * every round gave the same digest and the child's inherited handle reached
 * no dongle.
 *   fork_use */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vorn/vorn.h>

static int failed(const char *who, const char *step, long code) {
    fprintf(stderr, "fork_use %s: %s failed (%ld)\n", who, step, code);
    return 1;
}

/* Serial and 100 HMACs on a handle; the digest of the first is printed. */
static int Use(const char *who, vorn_dev *dev, uint32_t serial) {
    static const uint8_t text[] = {'f', 'o', 'r', 'k'};
    uint8_t first[VORN_HMAC_DIGEST_BYTES];
    for (int round = 0; round < 100; ++round) {
        uint32_t got = 0;
        uint8_t digest[VORN_HMAC_DIGEST_BYTES];
        size_t len = sizeof digest;
        int result = vorn_dev_serial(dev, &got);
        if (result != VORN_OK || got != serial) return failed(who, "vorn_dev_serial", result);
        result = vorn_dev_hmac_sha1(dev, text, sizeof text, digest, &len);
        if (result != VORN_OK || len != sizeof digest) return failed(who, "vorn_dev_hmac_sha1", result);
        if (round == 0) memcpy(first, digest, sizeof first);
        if (memcmp(first, digest, sizeof first) != 0) return failed(who, "the same digest every round", round);
    }
    printf("%s ", who);
    for (size_t i = 0; i < sizeof first; ++i) printf("%02x", first[i]);
    printf("\n");
    fflush(stdout);
    return 0;
}

static int Child(vorn_dev *inherited, uint32_t serial) {
    uint32_t got = 0;
    /* The parent's handle reaches no dongle here, and freeing it is all. */
    if (vorn_dev_serial(inherited, &got) == VORN_OK) return failed("child", "the inherited handle refused", 0);
    vorn_dev_close(&inherited);
    vorn_ctx *ctx = vorn_ctx_new(NULL);
    vorn_dev *dev = NULL;
    int result = vorn_dev_open_serial(ctx, serial, &dev);
    if (result != VORN_OK) return failed("child", "vorn_dev_open_serial", result);
    if (Use("child", dev, serial) != 0) return 1;
    vorn_dev_close(&dev);
    vorn_ctx_free(&ctx);
    return 0;
}

int main(void) {
    uint8_t key[VORN_HMAC_KEY_BYTES];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = (uint8_t)(i + 1);
    vorn_ctx *ctx = vorn_ctx_new(NULL);
    vorn_dev *dev = NULL;
    uint32_t serial = 0;
    int result = vorn_dev_open(ctx, NULL, &dev);
    if (result != VORN_OK) return failed("parent", "vorn_dev_open", result);
    if ((result = vorn_dev_serial(dev, &serial)) != VORN_OK) return failed("parent", "vorn_dev_serial", result);
    if ((result = vorn_dev_hmac_write_key(dev, key, sizeof key)) != VORN_OK) {
        return failed("parent", "vorn_dev_hmac_write_key", result);
    }
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return failed("parent", "fork", 0);
    if (child == 0) _exit(Child(dev, serial));
    int failures = Use("parent", dev, serial);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failures += failed("parent", "the child", status);
    }
    /* The child's exit left the parent's handle and lock working. */
    failures += Use("parent", dev, serial);
    vorn_dev_close(&dev);
    vorn_ctx_free(&ctx);
    return failures == 0 ? 0 : 1;
}

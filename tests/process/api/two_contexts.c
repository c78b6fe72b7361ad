/* Two library contexts in one process: the program's own, and the one of the
 * PKCS #11 module it loads with dlopen and uses through its function list.
 * Built over the public header alone. Exits 0 when neither disturbed the
 * other; otherwise prints the step that failed.
 *   two_contexts MODULE */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <p11-kit/pkcs11.h>
#include <vorn/vorn.h>

static int failed(const char *step, long code) {
    fprintf(stderr, "two_contexts: %s failed (%ld)\n", step, code);
    return 1;
}

/* One session on the module's first token that reads its object list. */
static int UseModule(CK_FUNCTION_LIST *p11, CK_SLOT_ID slot) {
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE objects[16];
    CK_ULONG found = 0;
    CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION, NULL, NULL, &session);
    if (rv != CKR_OK) return failed("C_OpenSession", (long)rv);
    rv = p11->C_FindObjectsInit(session, NULL, 0);
    if (rv == CKR_OK) rv = p11->C_FindObjects(session, objects, 16, &found);
    if (rv == CKR_OK) rv = p11->C_FindObjectsFinal(session);
    p11->C_CloseSession(session);
    if (rv != CKR_OK) return failed("C_FindObjects", (long)rv);
    if (found < 2) return failed("the data-area objects", (long)found);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) return failed("usage: two_contexts MODULE", 2);
    vorn_ctx *ctx = vorn_ctx_new(NULL);
    vorn_dev *dev = NULL;
    uint32_t serial = 0, again = 0;
    int result = vorn_dev_open(ctx, NULL, &dev);
    if (result != VORN_OK) return failed("vorn_dev_open", result);
    if ((result = vorn_dev_serial(dev, &serial)) != VORN_OK) return failed("vorn_dev_serial", result);

    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) return failed(dlerror(), 0);
    CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList");
    CK_FUNCTION_LIST *p11 = NULL;
    if (get == NULL || get(&p11) != CKR_OK) return failed("C_GetFunctionList", 0);
    CK_RV rv = p11->C_Initialize(NULL);
    if (rv != CKR_OK) return failed("C_Initialize", (long)rv);
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    rv = p11->C_GetSlotList(CK_TRUE, slots, &count);
    if (rv != CKR_OK || count != 1) return failed("C_GetSlotList", (long)(rv != CKR_OK ? rv : count));
    if (UseModule(p11, slots[0]) != 0) return 1;

    /* The module's scans and sessions left the program's handle alone ... */
    if ((result = vorn_dev_serial(dev, &again)) != VORN_OK || again != serial) return failed("serial after the module", result);
    /* ... and the program's listing leaves the module's token alone. */
    vorn_dev_list *list = NULL;
    if ((result = vorn_dev_list_new(ctx, &list)) != VORN_OK) return failed("vorn_dev_list_new", result);
    vorn_dev_list_free(&list);
    if (UseModule(p11, slots[0]) != 0) return 1;
    CK_TOKEN_INFO token;
    if ((rv = p11->C_GetTokenInfo(slots[0], &token)) != CKR_OK) return failed("C_GetTokenInfo", (long)rv);
    char text[17];
    snprintf(text, sizeof text, "%u", serial);
    if (strncmp((const char *)token.serialNumber, text, strlen(text)) != 0) return failed("the token's serial number", 0);

    p11->C_Finalize(NULL);
    dlclose(module);
    if ((result = vorn_dev_serial(dev, &again)) != VORN_OK) return failed("serial after C_Finalize", result);
    vorn_dev_close(&dev);
    vorn_ctx_free(&ctx);
    puts("two contexts, neither disturbed");
    return 0;
}

/* A reader process: loads the module and, in a read-only session, asks
 * every object whether it may be modified or destroyed, again and again,
 * until its standard input closes. Exit status 0 when every call worked.
 *
 * Usage: reader_client MODULE */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <p11-kit/pkcs11.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) return 2;
    CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList");
    CK_FUNCTION_LIST *f = NULL;
    if (get == NULL || get(&f) != CKR_OK || f->C_Initialize(NULL) != CKR_OK) return 2;
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (f->C_GetSlotList(CK_TRUE, &slot, &count) != CKR_OK || count != 1 ||
        f->C_OpenSession(slot, CKF_SERIAL_SESSION, NULL, NULL, &session) != CKR_OK) {
        return 3;
    }
    fcntl(0, F_SETFL, O_NONBLOCK);
    int failures = 0;
    char byte = 0;
    while (read(0, &byte, 1) < 0) {
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE wanted = {CKA_MODIFIABLE, &yes, sizeof yes};
        CK_OBJECT_HANDLE objects[32];
        CK_ULONG found = 0;
        if (f->C_FindObjectsInit(session, &wanted, 1) != CKR_OK) {
            ++failures;
            continue;
        }
        if (f->C_FindObjects(session, objects, 32, &found) != CKR_OK) ++failures;
        f->C_FindObjectsFinal(session);
        for (CK_ULONG i = 0; i < found; ++i) {
            CK_BBOOL modifiable = 0, destroyable = 0;
            CK_ATTRIBUTE attrs[] = {{CKA_MODIFIABLE, &modifiable, sizeof modifiable},
                                    {CKA_DESTROYABLE, &destroyable, sizeof destroyable}};
            /* An object may go while it is asked about (a key pair made anew). */
            const CK_RV rv = f->C_GetAttributeValue(session, objects[i], attrs, 2);
            if (rv != CKR_OK && rv != CKR_OBJECT_HANDLE_INVALID) ++failures;
        }
    }
    f->C_Finalize(NULL);
    if (failures != 0) fprintf(stderr, "%d calls failed\n", failures);
    return failures == 0 ? 0 : 1;
}

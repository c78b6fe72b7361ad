/* A C program that loads the module, forks, and uses it on both sides:
 * one child initialises it again, another carries on with a new slot list,
 * and the parent goes on with the session it had. Exit status 0 when every
 * call gave what it must; the failures are printed.
 *
 * Usage: fork_client MODULE */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <p11-kit/pkcs11.h>

static CK_FUNCTION_LIST *f;
static int failures;

static void expect(const char *who, const char *what, CK_RV got, CK_RV wanted) {
    if (got == wanted) return;
    ++failures;
    fprintf(stderr, "%s: %s gave 0x%lx, not 0x%lx\n", who, what, (unsigned long)got, (unsigned long)wanted);
}

/* A new slot list, then token information and a session on its first slot. */
static void use_token(const char *who, int rounds) {
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    expect(who, "C_GetSlotList", f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    if (count == 0) {
        ++failures;
        fprintf(stderr, "%s: no slot\n", who);
        return;
    }
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    expect(who, "C_OpenSession", f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, NULL, NULL, &session), CKR_OK);
    for (int i = 0; i < rounds; ++i) {
        CK_TOKEN_INFO token;
        CK_SESSION_INFO info;
        expect(who, "C_GetTokenInfo", f->C_GetTokenInfo(slots[0], &token), CKR_OK);
        expect(who, "C_GetSessionInfo", f->C_GetSessionInfo(session, &info), CKR_OK);
    }
    expect(who, "C_CloseSession", f->C_CloseSession(session), CKR_OK);
}

static int child_exit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) return 2;
    CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList");
    if (get == NULL || get(&f) != CKR_OK) return 2;

    expect("parent", "C_Initialize", f->C_Initialize(NULL), CKR_OK);
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    expect("parent", "C_GetSlotList", f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    if (count == 0) return 3;
    CK_SESSION_HANDLE kept = CK_INVALID_HANDLE;
    expect("parent", "C_OpenSession", f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, NULL, NULL, &kept), CKR_OK);

    pid_t again = fork();
    if (again == 0) {
        expect("child that initialises", "C_Initialize", f->C_Initialize(NULL), CKR_OK);
        use_token("child that initialises", 20);
        expect("child that initialises", "C_Finalize", f->C_Finalize(NULL), CKR_OK);
        _exit(failures == 0 ? 0 : 1);
    }
    pid_t carrying = fork();
    if (carrying == 0) {
        CK_SESSION_INFO info;
        /* The parent's session is the parent's. */
        expect("child that carries on", "C_GetSessionInfo of the parent's session", f->C_GetSessionInfo(kept, &info),
               CKR_SESSION_HANDLE_INVALID);
        use_token("child that carries on", 20);
        _exit(failures == 0 ? 0 : 1);
    }
    if (child_exit(again) != 0) ++failures, fprintf(stderr, "the child that initialises failed\n");
    if (child_exit(carrying) != 0) ++failures, fprintf(stderr, "the child that carries on failed\n");

    /* The parent is not disturbed by what its children did. */
    for (int i = 0; i < 300; ++i) {
        CK_TOKEN_INFO token;
        CK_SESSION_INFO info;
        expect("parent after the children", "C_GetTokenInfo", f->C_GetTokenInfo(slots[0], &token), CKR_OK);
        expect("parent after the children", "C_GetSessionInfo", f->C_GetSessionInfo(kept, &info), CKR_OK);
    }
    expect("parent", "C_Finalize", f->C_Finalize(NULL), CKR_OK);
    printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}

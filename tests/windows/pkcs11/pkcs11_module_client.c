/*
 * vorn-pkcs11.dll as a Windows application loads it (LoadLibraryW and
 * C_GetFunctionList), against a simulated dongle: the Windows simulator,
 * started here with --start-sim, or the Linux one whose runtime directory is
 * the directory given (pkcs11_module_test.sh). It finds the slot, logs in,
 * generates a key pair with a label (kept in the module's store), signs with
 * an HMAC key it writes, and leaves the key, the data and the signature in
 * the directory for OpenSSL to verify; a store file other users may read is
 * not used.
 *   pkcs11_module_client DIR [--start-sim]
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <p11-kit/pkcs11.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static int failures = 0;

/* Each condition is evaluated once (most are calls into the module). */
#define CHECK(condition, ...) Check((condition) ? 1 : 0, __LINE__, __VA_ARGS__)
#define REQUIRE(condition, ...)                                 \
    do {                                                        \
        if (!CHECK(condition, __VA_ARGS__)) return 1;           \
    } while (0)

static int Check(int ok, int line, const char* format, ...) {
    if (ok) return 1;
    va_list arguments;
    va_start(arguments, format);
    fprintf(stderr, "FAILED line %d: ", line);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
    ++failures;
    return 0;
}

static wchar_t programDirectory[MAX_PATH];
static wchar_t directory[MAX_PATH];

static void ProgramPath(const wchar_t* name, wchar_t* out) {
    _snwprintf(out, MAX_PATH, L"%ls\\%ls", programDirectory, name);
    out[MAX_PATH - 1] = 0;
}

/* The Windows simulator with this process's environment (its LOCALAPPDATA);
 * its standard handles are not the test's, which ctest waits on. */
static HANDLE StartSimulator(void) {
    wchar_t program[MAX_PATH], announce[MAX_PATH], line[2 * MAX_PATH];
    ProgramPath(L"vorn-dongle-sim.exe", program);
    _snwprintf(line, 2 * MAX_PATH, L"\"%ls\" --name p11", program);
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION info;
    if (!CreateProcessW(program, line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup, &info)) return NULL;
    CloseHandle(info.hThread);
    _snwprintf(announce, MAX_PATH, L"%ls\\Vorn\\vorn-sim\\p11.hid.tcp", directory);
    for (int i = 0; i < 400 && GetFileAttributesW(announce) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    return info.hProcess;
}

/* The bytes into DIR\name, as they are or in hexadecimal. */
static void WriteFile_(const char* name, const unsigned char* bytes, size_t length, int hex) {
    wchar_t path[MAX_PATH];
    _snwprintf(path, MAX_PATH, L"%ls\\%hs", directory, name);
    FILE* file = _wfopen(path, L"wb");
    if (file == NULL) {
        CHECK(0, "cannot write %s", name);
        return;
    }
    if (hex) {
        for (size_t i = 0; i < length; ++i) fprintf(file, "%02x", bytes[i]);
        fputc('\n', file);
    } else {
        fwrite(bytes, 1, length, file);
    }
    fclose(file);
}

static CK_OBJECT_HANDLE FindOne(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                                const char* label) {
    CK_ATTRIBUTE template[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                               {CKA_LABEL, (void*)label, strlen(label)}};
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 0;
    if (f->C_FindObjectsInit(session, template, 2) != CKR_OK) return CK_INVALID_HANDLE;
    f->C_FindObjects(session, found, 2, &count);
    f->C_FindObjectsFinal(session);
    return count == 1 ? found[0] : CK_INVALID_HANDLE;
}

/* C_Initialize, the one slot, a read-write session; 0 on failure. */
static CK_SESSION_HANDLE Open(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID* slot) {
    CK_ULONG count = 0;
    CK_SESSION_HANDLE session = 0;
    if (f->C_Initialize(NULL) != CKR_OK) return 0;
    if (f->C_GetSlotList(CK_TRUE, NULL, &count) != CKR_OK || count != 1) return 0;
    if (f->C_GetSlotList(CK_TRUE, slot, &count) != CKR_OK) return 0;
    if (f->C_OpenSession(*slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &session) != CKR_OK) return 0;
    return session;
}

/* Gives the file an access list that lets every user read it. */
static int OpenToEveryone(const wchar_t* path) {
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)(A;;FR;;;WD)", SDDL_REVISION_1,
                                                              &descriptor, NULL)) {
        return 0;
    }
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD result = SetNamedSecurityInfoW((wchar_t*)path, SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, NULL,
                                               NULL, dacl, NULL);
    LocalFree(descriptor);
    return result == ERROR_SUCCESS;
}

static int Run(void) {
    wchar_t modulePath[MAX_PATH];
    ProgramPath(L"vorn-pkcs11.dll", modulePath);
    HMODULE module = LoadLibraryW(modulePath);
    REQUIRE(module != NULL, "LoadLibraryW(vorn-pkcs11.dll): error %lu", GetLastError());
    CK_C_GetFunctionList getFunctionList = (CK_C_GetFunctionList)(void*)GetProcAddress(module, "C_GetFunctionList");
    REQUIRE(getFunctionList != NULL, "no C_GetFunctionList export");
    CK_FUNCTION_LIST_PTR f = NULL;
    REQUIRE(getFunctionList(&f) == CKR_OK && f != NULL, "C_GetFunctionList");
    CHECK(f->version.major == 2, "function list version %d.%d", f->version.major, f->version.minor);
    /* The other functions are exported under their names too, as the list has them. */
    CHECK((void*)GetProcAddress(module, "C_Initialize") == (void*)f->C_Initialize, "C_Initialize export");
    CHECK((void*)GetProcAddress(module, "C_Sign") == (void*)f->C_Sign, "C_Sign export");
    CHECK(GetProcAddress(module, "Store_Read") == NULL, "an internal name is exported");

    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = Open(f, &slot);
    REQUIRE(session != 0, "C_Initialize, one slot and a session");
    CK_INFO info;
    REQUIRE(f->C_GetInfo(&info) == CKR_OK, "C_GetInfo");
    CHECK(memcmp(info.libraryDescription, "Vorn dongle PKCS #11 module", 27) == 0, "library description");
    CK_TOKEN_INFO token;
    REQUIRE(f->C_GetTokenInfo(slot, &token) == CKR_OK, "C_GetTokenInfo");
    CHECK(memcmp(token.label, "Vorn ", 5) == 0, "token label %.32s", token.label);
    REQUIRE(f->C_Login(session, CKU_USER, NULL, 0) == CKR_OK, "C_Login");

    /* An HMAC key written into the dongle signs; OpenSSL checks the signature. */
    unsigned char key[25];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = (unsigned char)(0x31 * i + 7);
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    CK_ATTRIBUTE secret[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                             {CKA_KEY_TYPE, &generic, sizeof generic},
                             {CKA_VALUE, key, sizeof key}};
    CK_OBJECT_HANDLE hmac = CK_INVALID_HANDLE;
    REQUIRE(f->C_CreateObject(session, secret, 3, &hmac) == CKR_OK, "C_CreateObject of the HMAC key");
    CK_MECHANISM sha1Hmac = {CKM_SHA_1_HMAC, NULL, 0};
    unsigned char data[] = "signed on Windows through vorn-pkcs11.dll";
    unsigned char signature[20];
    CK_ULONG signatureLength = sizeof signature;
    REQUIRE(f->C_SignInit(session, &sha1Hmac, hmac) == CKR_OK, "C_SignInit");
    REQUIRE(f->C_Sign(session, data, sizeof data - 1, signature, &signatureLength) == CKR_OK && signatureLength == 20,
            "C_Sign");
    WriteFile_("hmac.key", key, sizeof key, 1);
    WriteFile_("hmac.data", data, sizeof data - 1, 0);
    WriteFile_("hmac.sig", signature, signatureLength, 1);

    /* A key pair with a label: the label lives in the module's store. */
    CK_ULONG bits = 1024;
    const char label[] = "wine key";
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                                     {CKA_LABEL, (void*)label, sizeof label - 1}};
    CK_MECHANISM generate = {CKM_RSA_PKCS_KEY_PAIR_GEN, NULL, 0};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    REQUIRE(f->C_GenerateKeyPair(session, &generate, publicTemplate, 2, NULL, 0, &publicKey, &privateKey) == CKR_OK,
            "C_GenerateKeyPair");
    REQUIRE(f->C_Finalize(NULL) == CKR_OK, "C_Finalize");

    session = Open(f, &slot);
    REQUIRE(session != 0, "C_Initialize again");
    CHECK(FindOne(f, session, CKO_PRIVATE_KEY, label) != CK_INVALID_HANDLE, "the label is not kept");
    REQUIRE(f->C_GetTokenInfo(slot, &token) == CKR_OK, "C_GetTokenInfo");
    f->C_Finalize(NULL);

    /* The store file is this user's alone; opened to others, it is not used. */
    char serial[17];
    memcpy(serial, token.serialNumber, 16);
    serial[16] = 0;
    for (int i = 15; i >= 0 && serial[i] == ' '; --i) serial[i] = 0;
    wchar_t storeFile[MAX_PATH];
    _snwprintf(storeFile, MAX_PATH, L"%ls\\Vorn\\pkcs11\\%hs", directory, serial);
    CHECK(GetFileAttributesW(storeFile) != INVALID_FILE_ATTRIBUTES, "no store file %ls", storeFile);
    REQUIRE(OpenToEveryone(storeFile), "cannot change the store file's access list");
    session = Open(f, &slot);
    REQUIRE(session != 0, "C_Initialize with the opened store");
    CHECK(FindOne(f, session, CKO_PRIVATE_KEY, label) == CK_INVALID_HANDLE,
          "a store file others may read was used");
    f->C_Finalize(NULL);
    FreeLibrary(module);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: pkcs11_module_client DIR [--start-sim]\n");
        return 2;
    }
    wcsncpy(directory, argv[1], MAX_PATH - 1);
    GetModuleFileNameW(NULL, programDirectory, MAX_PATH);
    wchar_t* slash = wcsrchr(programDirectory, L'\\');
    if (slash != NULL) *slash = 0;
    /* The runtime directory (simulator announce files) and the store are
     * below LOCALAPPDATA: the directory given. */
    SetEnvironmentVariableW(L"LOCALAPPDATA", directory);
    HANDLE simulator = NULL;
    if (argc > 2 && wcscmp(argv[2], L"--start-sim") == 0) {
        simulator = StartSimulator();
        if (simulator == NULL) {
            fprintf(stderr, "cannot start vorn-dongle-sim.exe\n");
            return 1;
        }
    }
    const int status = Run();
    if (simulator != NULL) {
        TerminateProcess(simulator, 0);
        WaitForSingleObject(simulator, 10000);
        CloseHandle(simulator);
    }
    if (failures == 0 && status == 0) printf("pkcs11_module_client: all checks passed\n");
    return failures == 0 && status == 0 ? 0 : 1;
}

// C_Initialize with and without locking callbacks, calls from several
// threads, and the NULL-pointer rule of every function that takes one.
#include <atomic>
#include <mutex>
#include <thread>

#include "module_fixture.h"
#include "oracle.h"

namespace vorn::testing {
namespace {

// Counting mutex callbacks of an application.
struct AppMutexes {
    // Static because the callbacks are plain function pointers without a context argument, and
    // atomic because several test threads update them at once.
    static inline std::atomic<int> created{0}, destroyed{0}, locks{0}, unlocks{0};
    static CK_RV Create(CK_VOID_PTR_PTR mutex) {
        *mutex = new std::mutex;
        ++created;
        return CKR_OK;
    }
    // The module hands back the pointer that Create stored, so the cast recovers the std::mutex
    // and this call ends its life.
    static CK_RV Destroy(CK_VOID_PTR mutex) {
        delete static_cast<std::mutex*>(mutex);
        ++destroyed;
        return CKR_OK;
    }
    static CK_RV Lock(CK_VOID_PTR mutex) {
        static_cast<std::mutex*>(mutex)->lock();
        ++locks;
        return CKR_OK;
    }
    static CK_RV Unlock(CK_VOID_PTR mutex) {
        // Counted while the mutex is still held, so by the time another thread can take it this
        // unlock is already in the total.
        ++unlocks;
        static_cast<std::mutex*>(mutex)->unlock();
        return CKR_OK;
    }
    // Assigning to an atomic yields the plain value, so the chain stores 0 in each counter. A test
    // that compares counts has to call this first, since InitializeArguments drives the same
    // callbacks in the same process.
    static void Reset() { created = destroyed = locks = unlocks = 0; }
};

TEST(ModuleLibrary, InitializeArguments) {
    ModuleClient client;
    CK_FUNCTION_LIST* f = client.f();
    CK_INFO info;
    EXPECT_EQ(f->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_ULONG count = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);

    // Its address serves as a non-null reserved pointer, in the arguments of one case and later
    // for C_Finalize.
    int reserved = 0;
    struct Case {
        const char* what;
        CK_C_INITIALIZE_ARGS args;
        CK_RV expected;
    } cases[] = {
        {"no callbacks, no flags", {nullptr, nullptr, nullptr, nullptr, 0, nullptr}, CKR_OK},
        {"OS locking", {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr}, CKR_OK},
        {"reserved set", {nullptr, nullptr, nullptr, nullptr, 0, &reserved}, CKR_ARGUMENTS_BAD},
        {"some callbacks", {AppMutexes::Create, nullptr, AppMutexes::Lock, nullptr, 0, nullptr}, CKR_ARGUMENTS_BAD},
        {"callbacks and OS locking",
         {AppMutexes::Create, AppMutexes::Destroy, AppMutexes::Lock, AppMutexes::Unlock, CKF_OS_LOCKING_OK, nullptr},
         CKR_OK},
    };
    // Each accepted case runs a full initialise and finalise cycle, so the next case starts from
    // an uninitialised module.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f->C_Initialize(&c.args), c.expected);
        if (c.expected == CKR_OK) {
            // The second C_Initialize must not disturb the first, and the C_Finalize refused for
            // its reserved pointer must leave the module running. Otherwise the final C_Finalize
            // would not return CKR_OK.
            EXPECT_EQ(f->C_Initialize(&c.args), CKR_CRYPTOKI_ALREADY_INITIALIZED);
            EXPECT_EQ(f->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
            EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
        }
    }
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 40);
    // The field has a fixed width, blank padding and no terminator. Comparing five characters
    // takes in the first padding blank, which shows that the name ends after "Vorn".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 5), "Vorn ");
}

TEST(ModuleLibrary, FunctionListNeedsAPointer) {
    ModuleClient client;
    // Neither call follows a C_Initialize: the list has to be available before that, because
    // C_Initialize itself is reached through it.
    EXPECT_EQ(client.f()->C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
    CK_FUNCTION_LIST* list = nullptr;
    ASSERT_EQ(client.f()->C_GetFunctionList(&list), CKR_OK);
    EXPECT_EQ(list, client.f());
    EXPECT_EQ(list->version.major, 2);
}

// How the application initialises the module for threads.
enum class Locking { kApplicationMutexes, kOsLocking };

class ModuleThreads : public ModuleTest, public ::testing::WithParamInterface<Locking> {};

// HMAC signatures from four threads, each with its own session: with the
// application's mutex callbacks the module must use them around every call;
// with CKF_OS_LOCKING_OK its own lock. Either way no two calls may reach the
// library at once, or sessions and results would mix.
TEST_P(ModuleThreads, SignaturesFromSeveralThreadsAreRight) {
    // SetUp has already initialised the module with a null argument, so that client is dropped and
    // a new one is initialised with the locking under test. Without the reset, the new client
    // would be constructed while the old one still existed.
    client_.reset();
    client_ = std::make_unique<ModuleClient>();
    AppMutexes::Reset();
    CK_C_INITIALIZE_ARGS callbacks{AppMutexes::Create, AppMutexes::Destroy, AppMutexes::Lock, AppMutexes::Unlock, 0,
                                   nullptr};
    CK_C_INITIALIZE_ARGS osLocking{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    const bool application = GetParam() == Locking::kApplicationMutexes;
    ASSERT_EQ(f()->C_Initialize(application ? &callbacks : &osLocking), CKR_OK);
    slot_ = client_->SlotOfSerial(serial_);
    // In the OS locking run no callbacks are passed, so the count must stay at 0.
    EXPECT_EQ(AppMutexes::created > 0, application);  // one per token
    session_ = client_->Open(slot_, true);

    // The module reports 25 bytes as both the smallest and the largest HMAC key, so another length
    // would be refused.
    const Bytes key(25, 0x5C);
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    std::vector<CK_ATTRIBUTE> attrs = {Attr(CKA_CLASS, secret), Attr(CKA_KEY_TYPE, generic),
                                       AttrBytes(CKA_VALUE, key.data(), key.size())};
    CK_OBJECT_HANDLE hmac = CK_INVALID_HANDLE;
    ASSERT_EQ(f()->C_CreateObject(session_, attrs.data(), attrs.size(), &hmac), CKR_OK);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. The other
        // captures are references to locals, which stay alive until the join below.
        threads.emplace_back([&, t] {
            // A signing operation belongs to a session, so threads sharing one would break each
            // other's C_SignInit and C_Sign pairs. The key handle comes from session_ and must
            // work in these read-only sessions too.
            const CK_SESSION_HANDLE session = client_->Open(slot_, false);
            for (int i = 0; i < 8; ++i) {
                // Length t * 10 + i with fill byte t makes all 32 messages differ: thread 2 in
                // round 3 signs 23 bytes of 0x02, and thread 0 in round 0 signs an empty message.
                const Bytes data(static_cast<std::size_t>(t * 10 + i), static_cast<uint8_t>(t));
                CK_MECHANISM mechanism{CKM_SHA_1_HMAC, nullptr, 0};
                Bytes signature(20);
                CK_ULONG length = signature.size();
                // The result is compared with an HMAC computed outside the module, so a signature
                // belonging to another thread's message counts as wrong even when both calls
                // return CKR_OK.
                if (f()->C_SignInit(session, &mechanism, hmac) != CKR_OK ||
                    f()->C_Sign(session, const_cast<uint8_t*>(data.data()), data.size(), signature.data(), &length) !=
                        CKR_OK ||
                    signature != HmacSha1(key, data)) {
                    ++wrong;
                }
            }
            f()->C_CloseSession(session);
        });
    }
    // The counters are compared after the join, because locks and unlocks balance only when no
    // call is in progress.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    if (application) {
        // Four threads with eight rounds of C_SignInit and C_Sign make 64 calls. The session and
        // object calls around them push the total above that.
        EXPECT_GT(AppMutexes::locks, 4 * 8 * 2);
    } else {
        EXPECT_EQ(AppMutexes::locks, 0);
    }
    EXPECT_EQ(AppMutexes::locks, AppMutexes::unlocks);
    ASSERT_EQ(f()->C_Finalize(nullptr), CKR_OK);
    // Compared after C_Finalize, when the module must have given back each mutex it created.
    EXPECT_EQ(AppMutexes::destroyed, AppMutexes::created);
}

INSTANTIATE_TEST_SUITE_P(Locking, ModuleThreads,
                         ::testing::Values(Locking::kApplicationMutexes, Locking::kOsLocking));

class ModuleSessions : public ModuleTest {};

TEST_F(ModuleSessions, HandlesLoginStatesAndClosing) {
    const CK_SESSION_HANDLE first = client_->Open(slot_, false);
    ASSERT_EQ(f()->C_CloseSession(first), CKR_OK);
    const CK_SESSION_HANDLE second = client_->Open(slot_, false);  // the same place, another handle
    EXPECT_NE(first, second);
    CK_SESSION_INFO info;
    // The stale handle must not lead to the session that was opened after it.
    EXPECT_EQ(f()->C_GetSessionInfo(first, &info), CKR_SESSION_HANDLE_INVALID);
    ASSERT_EQ(f()->C_GetSessionInfo(second, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
    CK_SESSION_HANDLE parallel = CK_INVALID_HANDLE;
    // The flags lack CKF_SERIAL_SESSION, which PKCS #11 requires for each session.
    EXPECT_EQ(f()->C_OpenSession(slot_, 0, nullptr, nullptr, &parallel), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(f()->C_OpenSession(77, CKF_SERIAL_SESSION, nullptr, nullptr, &parallel), CKR_SLOT_ID_INVALID);

    // No PIN: a user login is accepted and changes the state of every session.
    EXPECT_EQ(f()->C_Login(second, CKU_SO, nullptr, 0), CKR_USER_TYPE_INVALID);
    ASSERT_EQ(f()->C_Login(second, CKU_USER, nullptr, 0), CKR_OK);
    // The login was made through the read-only session second, yet session_ is refused a further
    // login and shows the read-write user state: the login belongs to the token and its sessions
    // share it.
    EXPECT_EQ(f()->C_Login(session_, CKU_USER, nullptr, 0), CKR_USER_ALREADY_LOGGED_IN);
    ASSERT_EQ(f()->C_GetSessionInfo(session_, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    EXPECT_EQ(f()->C_Logout(second), CKR_OK);
    EXPECT_EQ(f()->C_Logout(second), CKR_USER_NOT_LOGGED_IN);

    // This closes the fixture's own session_ as well, so nothing after it may use that session.
    ASSERT_EQ(f()->C_CloseAllSessions(slot_), CKR_OK);
    EXPECT_EQ(f()->C_GetSessionInfo(session_, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f()->C_GetSessionInfo(second, &info), CKR_SESSION_HANDLE_INVALID);
}

class ModuleNullPointers : public ModuleTest {};

TEST_F(ModuleNullPointers, EveryRequiredPointerIsChecked) {
    CK_SESSION_HANDLE s = session_;
    // Whether an object has this handle does not matter, as the missing pointer has to decide the
    // result.
    CK_OBJECT_HANDLE any = 1;
    CK_ULONG count = 0;
    CK_MECHANISM hmac{CKM_SHA_1_HMAC, nullptr, 0};
    CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE handle = 0;
    // A null value with length 5 promises bytes that are not there. Where it is passed with a
    // count of 0, the null handle pointer is the error instead.
    CK_ATTRIBUTE nullValue{CKA_LABEL, nullptr, 5};
    // The calls run in order while the array is built, and the loop below just compares their
    // results. C_FindObjects therefore runs after a refused C_FindObjectsInit, with no search
    // active, and must still report the pointer error.
    struct Case {
        const char* call;
        CK_RV rv;
    } cases[] = {
        {"C_GetInfo", f()->C_GetInfo(nullptr)},
        {"C_GetSlotList", f()->C_GetSlotList(CK_FALSE, nullptr, nullptr)},
        {"C_GetSlotInfo", f()->C_GetSlotInfo(slot_, nullptr)},
        {"C_GetTokenInfo", f()->C_GetTokenInfo(slot_, nullptr)},
        {"C_GetMechanismList", f()->C_GetMechanismList(slot_, nullptr, nullptr)},
        {"C_GetMechanismInfo", f()->C_GetMechanismInfo(slot_, CKM_RSA_PKCS, nullptr)},
        {"C_OpenSession", f()->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr)},
        {"C_GetSessionInfo", f()->C_GetSessionInfo(s, nullptr)},
        {"C_GetAttributeValue", f()->C_GetAttributeValue(s, any, nullptr, 1)},
        {"C_SetAttributeValue", f()->C_SetAttributeValue(s, any, &nullValue, 1)},
        {"C_FindObjectsInit", f()->C_FindObjectsInit(s, nullptr, 2)},
        {"C_FindObjects", f()->C_FindObjects(s, nullptr, 1, &count)},
        {"C_CreateObject", f()->C_CreateObject(s, nullptr, 0, &handle)},
        {"C_CreateObject handle", f()->C_CreateObject(s, &nullValue, 0, nullptr)},
        {"C_GenerateKeyPair", f()->C_GenerateKeyPair(s, &gen, nullptr, 0, nullptr, 0, nullptr, &handle)},
        {"C_GetObjectSize", f()->C_GetObjectSize(s, any, nullptr)},
        {"C_EncryptInit", f()->C_EncryptInit(s, nullptr, any)},
        {"C_SignInit", f()->C_SignInit(s, nullptr, any)},
        {"C_Login", f()->C_Login(s, CKU_USER, nullptr, 4)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rv, CKR_ARGUMENTS_BAD) << c.call;

    // An output length pointer missing from an operation ends the operation.
    const CK_OBJECT_HANDLE key = Labelled(CKO_SECRET_KEY, "HMAC key");
    ASSERT_EQ(f()->C_SignInit(s, &hmac, key), CKR_OK);
    CK_BYTE data[1] = {1};
    EXPECT_EQ(f()->C_Sign(s, data, 1, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    // Here the length pointer is valid, so the error shows that the failed C_Sign ended the
    // operation.
    EXPECT_EQ(f()->C_SignFinal(s, nullptr, &count), CKR_OPERATION_NOT_INITIALIZED);
}

} // namespace
} // namespace vorn::testing

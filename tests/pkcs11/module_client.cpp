/*
 * Gives the tests two independent ways to the same dongles: through the built PKCS #11 module,
 * called by its function list, and directly through the vorn library. Constructing a ModuleClient
 * only loads the module; the caller must call C_Initialize before using the slot, session and
 * object helpers, and the destructor finalises. Most of these helpers throw on failure, while the
 * library functions report it by an empty list or false. Both library functions share one context,
 * created on first use.
 */
#include "module_client.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include <vorn/vorn.h>

namespace vorn::testing {

std::string ModuleClient::Path() { return VORN_PKCS11_MODULE; }

ModuleClient::ModuleClient() {
    // RTLD_NODELETE keeps the module mapped after dlclose, so a later client in the same process
    // meets the same copy, static data included.
    handle_ = dlopen(VORN_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
    if (get == nullptr || get(&functions_) != CKR_OK) throw std::runtime_error("no function list");
}

ModuleClient::~ModuleClient() {
    // Must come before dlclose, as the function list lies inside the module. It also ends any
    // sessions the test left open.
    if (functions_ != nullptr) functions_->C_Finalize(nullptr);  // CKR_CRYPTOKI_NOT_INITIALIZED is fine
    if (handle_ != nullptr) dlclose(handle_);
}

CK_SLOT_ID ModuleClient::SlotOfSerial(uint32_t serial) const {
    CK_ULONG count = 0;
    if (functions_->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) throw std::runtime_error("C_GetSlotList");
    std::vector<CK_SLOT_ID> slots(count);
    if (functions_->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) throw std::runtime_error("C_GetSlotList");
    const std::string wanted = std::to_string(serial);
    // Bounded by count and not by slots.size(), since the second call may report fewer slots than
    // the first.
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info;
        // A token that cannot be read is passed over, so one failing dongle does not hide the
        // others.
        if (functions_->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
        std::string text(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
        // The field is padded with blanks and has no terminating zero. For "1234" and 12 blanks
        // the last other character is at 3, so erasing starts at 4. If all are blank, npos + 1 is
        // 0 and the text becomes empty.
        text.erase(text.find_last_not_of(' ') + 1);
        if (text == wanted) return slots[i];
    }
    throw std::runtime_error("no slot for serial " + wanted);
}

CK_SESSION_HANDLE ModuleClient::Open(CK_SLOT_ID slot, bool readWrite) const {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    if (functions_->C_OpenSession(slot, flags, nullptr, nullptr, &session) != CKR_OK) {
        throw std::runtime_error("C_OpenSession");
    }
    return session;
}

std::vector<CK_OBJECT_HANDLE> ModuleClient::Find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> attrs) const {
    std::vector<CK_OBJECT_HANDLE> found;
    if (functions_->C_FindObjectsInit(session, attrs.data(), attrs.size()) != CKR_OK) {
        throw std::runtime_error("C_FindObjectsInit");
    }
    CK_OBJECT_HANDLE batch[3];
    CK_ULONG count = 0;
    // A batch that is not full ends the search: 7 objects come as 3, 3 and 1, and 6 as 3, 3 and 0.
    do {
        if (functions_->C_FindObjects(session, batch, 3, &count) != CKR_OK) throw std::runtime_error("C_FindObjects");
        found.insert(found.end(), batch, batch + count);
    } while (count == 3);
    functions_->C_FindObjectsFinal(session);
    return found;
}

Bytes ModuleClient::Attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                              CK_RV* rv) const {
    CK_ATTRIBUTE attr{type, nullptr, 0};
    // With a null pValue the call only reports the length; the second call fills the buffer.
    CK_RV result = functions_->C_GetAttributeValue(session, object, &attr, 1);
    Bytes value;
    if (result == CKR_OK) {
        value.resize(attr.ulValueLen);
        attr.pValue = value.data();
        result = functions_->C_GetAttributeValue(session, object, &attr, 1);
        value.resize(result == CKR_OK ? attr.ulValueLen : 0);
    }
    if (rv != nullptr) *rv = result;
    return value;
}

CK_BBOOL ModuleClient::Bool(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    const Bytes value = Attribute(session, object, type);
    // Also catches a failed read, which Attribute returns as an empty value.
    if (value.size() != 1) throw std::runtime_error("not a CK_BBOOL");
    return value[0];
}

namespace {

// The tests' own context: the module has its own, and neither disturbs the other.
vorn_ctx* TestContext() {
    static vorn_ctx* ctx = vorn_ctx_new(nullptr);
    return ctx;
}

} // namespace

std::vector<uint32_t> DongleSerials() {
    std::vector<uint32_t> serials;
    vorn_dev_list* list = nullptr;
    if (vorn_dev_list_new(TestContext(), &list) != VORN_OK) return serials;
    for (std::size_t i = 0; i < vorn_dev_list_count(list); ++i) {
        uint32_t serial = 0;
        // A dongle whose serial cannot be read is left out, so callers check the number they get.
        if (vorn_dev_info_serial(vorn_dev_list_get(list, i), &serial) == VORN_OK) serials.push_back(serial);
    }
    vorn_dev_list_free(&list);
    return serials;
}

} // namespace vorn::testing

#include "library_access.h"

namespace vorn::testing {

bool WithDongle(uint32_t serial, const std::function<bool(vorn_dev*)>& use) {
    vorn_dev* dev = nullptr;
    if (vorn_dev_open_serial(TestContext(), serial, &dev) != VORN_OK) return false;
    // The device is open only while use runs, so use must not keep the pointer. A false result
    // means either that opening failed or that use itself returned false.
    const bool done = use(dev);
    vorn_dev_close(&dev);
    return done;
}

} // namespace vorn::testing

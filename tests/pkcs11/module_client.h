// The built module as an application loads it: dlopen, C_GetFunctionList,
// then every call through the function list. Helpers for the calls the tests
// repeat.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::testing {

using Bytes = std::vector<uint8_t>;

class ModuleClient {
public:
    ModuleClient();  // loads the module; throws std::runtime_error when it cannot
    ~ModuleClient();
    ModuleClient(const ModuleClient&) = delete;
    ModuleClient& operator=(const ModuleClient&) = delete;

    CK_FUNCTION_LIST* f() const { return functions_; }
    static std::string Path();

    // The slot of the token whose serial number is serial (C_GetSlotList and
    // C_GetTokenInfo); throws when there is none.
    CK_SLOT_ID SlotOfSerial(uint32_t serial) const;
    CK_SESSION_HANDLE Open(CK_SLOT_ID slot, bool readWrite) const;
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> attrs) const;
    // One attribute's value (two calls); empty with *rv set on failure.
    Bytes Attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                    CK_RV* rv = nullptr) const;
    CK_BBOOL Bool(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;

private:
    void* handle_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
};

template <typename T>
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, T& value) {
    return CK_ATTRIBUTE{type, &value, sizeof value};
}
inline CK_ATTRIBUTE AttrBytes(CK_ATTRIBUTE_TYPE type, const void* bytes, std::size_t length) {
    return CK_ATTRIBUTE{type, const_cast<void*>(bytes), length};
}

// The serial numbers of the dongles the library finds (the library as an
// independent reader of what the module should show).
std::vector<uint32_t> DongleSerials();

} // namespace vorn::testing

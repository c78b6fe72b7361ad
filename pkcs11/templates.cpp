/*
 * Helpers for PKCS #11 attribute arrays and output buffers. CheckTemplate has to pass first: the
 * lookups and typed readers rely on its promise that a value with a nonzero length has a pointer.
 * CheckAttributeTypes judges which types a template may hold, without looking at values. CopyOut
 * and CopyResult hand results back by the query-then-fetch convention but report a short buffer
 * differently. Nothing is kept between calls.
 */
#include "templates.h"

#include <cstring>

namespace vorn::p11 {

CK_RV CheckTemplate(const CK_ATTRIBUTE* attrs, CK_ULONG count) {
    if (attrs == nullptr) return count == 0 ? CKR_OK : CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < count; ++i) {
        // A null value with length 0 passes, so code after this must look at the length before it
        // follows pValue.
        if (attrs[i].pValue == nullptr && attrs[i].ulValueLen != 0) return CKR_ARGUMENTS_BAD;
    }
    return CKR_OK;
}

// The first match wins, so a repeated type further on is not seen. The result points into the
// caller's array and lasts only as long as that does.
const CK_ATTRIBUTE* FindAttribute(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    for (CK_ULONG i = 0; i < count; ++i) {
        if (attrs[i].type == type) return &attrs[i];
    }
    return nullptr;
}

CK_RV TemplateBool(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type, bool* value, bool* present) {
    const CK_ATTRIBUTE* attr = FindAttribute(attrs, count, type);
    *present = attr != nullptr;
    if (attr == nullptr) return CKR_OK;
    // The exact size is required before the value is read; this also turns away a null pValue,
    // whose length is 0. When the attribute is absent or refused, *value keeps what the caller put
    // there.
    if (attr->ulValueLen != sizeof(CK_BBOOL)) return CKR_ATTRIBUTE_VALUE_INVALID;
    *value = *static_cast<const CK_BBOOL*>(attr->pValue) != CK_FALSE;
    return CKR_OK;
}

CK_RV TemplateUlong(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type, CK_ULONG* value,
                    bool* present) {
    const CK_ATTRIBUTE* attr = FindAttribute(attrs, count, type);
    *present = attr != nullptr;
    if (attr == nullptr) return CKR_OK;
    if (attr->ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Copied bytewise, since pValue need not be aligned for a CK_ULONG.
    std::memcpy(value, attr->pValue, sizeof(CK_ULONG));
    return CKR_OK;
}

CK_RV TemplateNumber(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type, uint8_t* field,
                     std::size_t size) {
    const CK_ATTRIBUTE* attr = FindAttribute(attrs, count, type);
    if (attr == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    const auto* bytes = static_cast<const uint8_t*>(attr->pValue);
    std::size_t length = attr->ulValueLen;
    // Leading zeros are dropped before the size check, so a 33-byte number that starts with 00
    // still fits a 32-byte field. A number of zeros alone shrinks to length 0 and is refused.
    while (length > 0 && bytes[0] == 0) {
        ++bytes;
        --length;
    }
    if (length == 0 || length > size) return CKR_ATTRIBUTE_VALUE_INVALID;
    std::memset(field, 0, size);
    // Right-aligned with zeros in front: 00 01 02 in a 4-byte field becomes 00 00 01 02.
    std::memcpy(field + (size - length), bytes, length);
    return CKR_OK;
}

bool IsIgnoredOnCreate(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    case CKA_LABEL:
    case CKA_SUBJECT:
    case CKA_START_DATE:
    case CKA_END_DATE:
    case CKA_PRIVATE:
    case CKA_SENSITIVE:
    case CKA_EXTRACTABLE:
    case CKA_MODIFIABLE:
    case CKA_COPYABLE:
    case CKA_DESTROYABLE:
    case CKA_ENCRYPT:
    case CKA_DECRYPT:
    case CKA_SIGN:
    case CKA_SIGN_RECOVER:
    case CKA_VERIFY:
    case CKA_VERIFY_RECOVER:
    case CKA_WRAP:
    case CKA_UNWRAP:
    case CKA_DERIVE:
    case CKA_TRUSTED:
    case CKA_WRAP_WITH_TRUSTED:
    case CKA_ALWAYS_AUTHENTICATE:
    case CKA_ALLOWED_MECHANISMS: return true;
    default: return false;
    }
}

CK_RV CheckAttributeTypes(const CK_ATTRIBUTE* attrs, CK_ULONG count, std::initializer_list<CK_ATTRIBUTE_TYPE> taken) {
    for (CK_ULONG i = 0; i < count; ++i) {
        // A type passes if it is on the ignored list or in taken; one other type refuses the whole
        // template.
        bool known = IsIgnoredOnCreate(attrs[i].type);
        for (const CK_ATTRIBUTE_TYPE type : taken) known = known || attrs[i].type == type;
        if (!known) return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    return CKR_OK;
}

CK_RV CopyOut(CK_ATTRIBUTE& attr, const void* bytes, std::size_t length) {
    if (attr.pValue == nullptr) {
        attr.ulValueLen = length;
        return CKR_OK;
    }
    if (attr.ulValueLen < length) {
        // Here a short buffer loses its length: the caller must ask again with a null pValue to
        // learn the size needed.
        attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (length != 0) std::memcpy(attr.pValue, bytes, length);
    attr.ulValueLen = length;
    return CKR_OK;
}

CK_RV CopyResult(const uint8_t* bytes, std::size_t length, CK_BYTE_PTR output, CK_ULONG_PTR outputLength) {
    if (output == nullptr) {
        *outputLength = length;
        return CKR_OK;
    }
    // Unlike CopyOut, this reports the size needed: 64 bytes into a 32-byte buffer copies nothing
    // and sets *outputLength to 64, so the caller can retry at once.
    if (*outputLength < length) {
        *outputLength = length;
        return CKR_BUFFER_TOO_SMALL;
    }
    // With length 0 bytes may be null, which memcpy does not allow even for a copy of nothing.
    if (length != 0) std::memcpy(output, bytes, length);
    *outputLength = length;
    return CKR_OK;
}

} // namespace vorn::p11

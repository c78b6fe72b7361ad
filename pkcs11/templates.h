// Reading attribute templates the application passes in, and the length
// protocol of values passed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "module.h"

namespace vorn::p11 {

// CKR_ARGUMENTS_BAD for a NULL template with a nonzero count, or an
// attribute whose value is NULL with a nonzero length.
CK_RV CheckTemplate(const CK_ATTRIBUTE* attrs, CK_ULONG count);
const CK_ATTRIBUTE* FindAttribute(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type);
// Reads a CK_BBOOL or CK_ULONG attribute; *present false when it is missing.
// CKR_ATTRIBUTE_VALUE_INVALID for a value of the wrong size.
CK_RV TemplateBool(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type, bool* value, bool* present);
CK_RV TemplateUlong(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type, CK_ULONG* value,
                    bool* present);
// A big-endian number without its leading zero bytes, right-aligned into
// field[0..size); CKR_ATTRIBUTE_VALUE_INVALID when it does not fit,
// CKR_TEMPLATE_INCOMPLETE when it is missing.
CK_RV TemplateNumber(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type, uint8_t* field,
                     std::size_t size);

// Attributes of a new object this module accepts without taking their value:
// labels, dates and the usage and protection flags, which the dongle fixes
// (the object then shows what the dongle really does).
bool IsIgnoredOnCreate(CK_ATTRIBUTE_TYPE type);
// CKR_ATTRIBUTE_TYPE_INVALID for an attribute of a new object that is neither
// one of the types the object takes nor ignored on create.
CK_RV CheckAttributeTypes(const CK_ATTRIBUTE* attrs, CK_ULONG count, std::initializer_list<CK_ATTRIBUTE_TYPE> taken);

// Copies a value out by the two-call rule: length only for a NULL value,
// CKR_BUFFER_TOO_SMALL (length CK_UNAVAILABLE_INFORMATION) when it does not
// fit.
CK_RV CopyOut(CK_ATTRIBUTE& attr, const void* bytes, std::size_t length);

// Output of a C_Encrypt/C_Sign/...: *length is the capacity in and the
// length out; CKR_BUFFER_TOO_SMALL with the length needed.
CK_RV CopyResult(const uint8_t* bytes, std::size_t length, CK_BYTE_PTR output, CK_ULONG_PTR outputLength);

} // namespace vorn::p11

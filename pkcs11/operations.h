// Crypto operations of a session: starting one with a mechanism and a key,
// collecting its input, running it on the dongle once, and handing out the
// result by the two-call length protocol.
#pragma once

#include "module.h"

namespace vorn::p11 {

CK_RV BeginOperation(TokenCall& call, OpKind kind, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
// Adds input (C_*Update, and the input of a single-part call).
CK_RV AddInput(TokenCall& call, OpKind kind, const CK_BYTE* data, CK_ULONG length);
// Runs the operation if it has not run yet and hands out the result; the
// operation ends once the result is taken or on an error other than
// CKR_BUFFER_TOO_SMALL.
CK_RV DeliverResult(TokenCall& call, OpKind kind, CK_BYTE_PTR output, CK_ULONG_PTR outputLength);
// The single-part form: input (unless an earlier length query ran it), then
// the result.
CK_RV SinglePart(TokenCall& call, OpKind kind, const CK_BYTE* data, CK_ULONG length, CK_BYTE_PTR output,
                 CK_ULONG_PTR outputLength);
// Verification: runs the HMAC on the dongle and compares; always ends.
CK_RV VerifyResult(TokenCall& call, const CK_BYTE* signature, CK_ULONG length);

} // namespace vorn::p11

// What a command prints: a record as "name: value" lines or one JSON object
// (--json), bytes in the chosen --out-format to standard output or to --out
// FILE, and failures on standard error (and as JSON on standard output).
#pragma once

#include <string>

#include "cli_args.h"
#include "cli_errors.h"
#include "json.h"
#include "out_file.h"
#include "secret_bytes.h"

namespace vorn::cli {

enum class OutFormat { kHex, kBase64, kRaw, kValues };

#define VORN_CLI_OUTPUT_OPTIONS "--out", "--out-format"

// Reads --out-format: hex by default on standard output, raw into --out
// FILE. Raw bytes cannot go into --json output; values need a whole number of
// 32-bit words, which the caller checks with the data.
Status Output_ParseFormat(const Invocation& invocation, bool allowValues, OutFormat* format);

// Prints a record: --json gives the object on one line; text gives one
// "name: value" line per member (arrays joined with commas).
Status Output_Record(const Invocation& invocation, const Json& record);

// Prints text as it stands (text mode) or the record (--json).
Status Output_TextOr(const Invocation& invocation, const std::string& text, const Json& record);

// A confirmation of what was done ("HMAC key written"): as Output_TextOr,
// but -q leaves the text out (the --json record stays).
Status Output_Done(const Invocation& invocation, const std::string& text, const Json& record);

// Delivers bytes: to --out FILE (the record, with "file" and "length", is
// printed in --json mode only), or to standard output (text mode: the
// encoded bytes alone; --json: the record with name = the encoded bytes and
// "encoding"). record holds the command's other members. A secret (a
// plaintext, data area contents) goes into a file of mode 0600.
Status Output_Bytes(const Invocation& invocation, OutFormat format, const std::string& name,
                    const std::uint8_t* data, std::size_t size, Json record,
                    FileSecrecy secrecy = FileSecrecy::kPublic);

// The failure on standard error: the message, then the API code with its
// meaning and every internal code behind it. With --json the same as an
// "error" object on standard output.
void Output_Failure(const Invocation& invocation, const Status& status);

} // namespace vorn::cli

/*
 * Turns a command's result into what the user sees: a record, encoded bytes or a failure. A
 * command first settles the format with Output_ParseFormat, then passes its bytes and that format
 * to Output_Bytes, which encodes them and sends them to the --out file or to standard output.
 * Records pass through Output_Record, which writes them as one JSON line or as text lines rendered
 * by TextOf. Errors from writing come back as a Status, and Output_Failure prints a Status on
 * standard error, adding a JSON object on standard output under --json.
 */
#include "cli_output.h"

#include <vorn/vorn.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text_codec.h"

namespace vorn::cli {

namespace {

// The names match what Output_ParseFormat accepts, so the "encoding" member of a record can be
// given back as --out-format. The return after the switch covers a value outside the enumerators.
const char* FormatName(OutFormat format) {
    switch (format) {
    case OutFormat::kHex: return "hex";
    case OutFormat::kBase64: return "base64";
    case OutFormat::kRaw: return "raw";
    case OutFormat::kValues: return "values";
    }
    return "hex";
}

// Strings and number texts come out bare, without JSON quotes. Arrays recurse and join with
// commas, so ["a", null] becomes "a,-" and a nested array loses its brackets. The remaining types
// keep their JSON form.
std::string TextOf(const Json& value) {
    switch (value.type()) {
    case Json::Type::kString:
    case Json::Type::kNumberText: return value.text();
    case Json::Type::kArray: {
        std::string text;
        for (std::size_t i = 0; i < value.items().size(); ++i) text += (i ? "," : "") + TextOf(value.items()[i]);
        return text;
    }
    case Json::Type::kNull: return "-";
    default: return value.Write();
    }
}

// Bytes 01 02 00 00 give 1 + 2 * 256 = 513. The loop would drop one to three bytes left over at
// the end, so Output_Bytes refuses such sizes before it calls this.
Json ValuesOf(const std::uint8_t* data, std::size_t size) {
    Json values = Json::Array();
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
        // more shifted by 24 would reach the sign bit.
        const std::uint32_t word = static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
                                   static_cast<std::uint32_t>(data[i + 2]) << 16 |
                                   static_cast<std::uint32_t>(data[i + 3]) << 24;
        values.Push(Json::Integer(word));
    }
    return values;
}

// A short count is the failure test, so empty text succeeds: zero bytes asked for, zero written.
Status PutStdout(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return Status_Io(std::string("cannot write standard output: ") + std::strerror(errno));
    }
    return Status_Ok();
}

} // namespace

Status Output_ParseFormat(const Invocation& invocation, bool allowValues, OutFormat* format) {
    const std::string* text = invocation.Option("--out-format");
    const bool toFile = invocation.Has("--out");
    *format = toFile ? OutFormat::kRaw : OutFormat::kHex;
    // Without the option the default above stands. When allowValues is false, "values" falls
    // through to the last branch and is refused like an unknown name, with a message that does not
    // offer it.
    if (text != nullptr) {
        if (*text == "hex") *format = OutFormat::kHex;
        else if (*text == "base64") *format = OutFormat::kBase64;
        else if (*text == "raw") *format = OutFormat::kRaw;
        else if (*text == "values" && allowValues) *format = OutFormat::kValues;
        else return Status_Usage(allowValues ? "--out-format: hex, base64, raw or values" : "--out-format: hex, base64 or raw");
    }
    // Without --out the default is hex, so this is reached by an explicit raw. Into a file raw is
    // fine, because the record then carries the file name and not the bytes.
    if (invocation.json && !toFile && *format == OutFormat::kRaw) {
        return Status_Usage("--out-format raw cannot go into --json output; use --out FILE");
    }
    // The pointer cannot be null here, since toFile means the option was given.
    if (toFile && invocation.Option("--out")->empty()) return Status_Usage("--out: a file name");
    return Status_Ok();
}

Status Output_Record(const Invocation& invocation, const Json& record) {
    if (invocation.json) return PutStdout(record.Write() + "\n");
    std::string text;
    for (const auto& member : record.members()) text += member.first + ": " + TextOf(member.second) + "\n";
    return PutStdout(text);
}

Status Output_TextOr(const Invocation& invocation, const std::string& text, const Json& record) {
    if (invocation.json) return PutStdout(record.Write() + "\n");
    return PutStdout(text);
}

Status Output_Done(const Invocation& invocation, const std::string& text, const Json& record) {
    if (invocation.quiet && !invocation.json) return Status_Ok();
    return Output_TextOr(invocation, text, record);
}

Status Output_Bytes(const Invocation& invocation, OutFormat format, const std::string& name,
                    const std::uint8_t* data, std::size_t size, Json record, FileSecrecy secrecy) {
    // Checked before anything is written, so a refused size leaves no file and no partial output.
    // Ten bytes are refused; zero bytes pass and give an empty list.
    if (format == OutFormat::kValues && size % 4 != 0) {
        return Status_Usage("--out-format values needs a whole number of 32-bit values, not " + std::to_string(size) +
                            " bytes");
    }
    std::string encoded;
    switch (format) {
    case OutFormat::kHex: encoded = Hex_Encode(data, size); break;
    case OutFormat::kBase64: encoded = Base64_Encode(data, size); break;
    case OutFormat::kValues: encoded = TextOf(ValuesOf(data, size)); break;
    // Raw leaves encoded empty; the branches below write data itself.
    case OutFormat::kRaw: break;
    }

    if (const std::string* path = invocation.Option("--out")) {
        Status status;
        if (format == OutFormat::kRaw) {
            status = OutFile_Write(*path, data, size, secrecy);
        } else {
            // Encoded text ends with a line end in the file, while raw bytes are written exactly
            // as they are.
            encoded.push_back('\n');
            status = OutFile_Write(*path, reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size(), secrecy);
        }
        // Wiped before the status is looked at, so a failed write does not leave the encoded
        // secret in this buffer.
        Wipe(encoded.data(), encoded.size());
        if (!status.ok() || !invocation.json) return status;
        record.Set("file", Json::String(*path));
        record.Set("encoding", Json::String(FormatName(format)));
        // The length counts the bytes before encoding: 16 bytes written as hex give 16, though the
        // file holds two digits for each and a line end.
        record.Set("length", Json::Integer(static_cast<std::int64_t>(size)));
        return Output_Record(invocation, record);
    }
    // Into a file, -q and text mode print nothing anyway.

    Status status;
    if (invocation.json) {
        // In JSON the values become an array of numbers, not the comma-joined text in encoded. Raw
        // does not get this far when the format came from Output_ParseFormat, which refuses raw
        // with --json unless --out is given.
        record.Set(name, format == OutFormat::kValues ? ValuesOf(data, size) : Json::String(encoded));
        record.Set("encoding", Json::String(FormatName(format)));
        record.Set("length", Json::Integer(static_cast<std::int64_t>(size)));
        status = Output_Record(invocation, record);
    } else if (format == OutFormat::kRaw) {
        // No line end is added, so a pipe receives exactly size bytes.
        if (std::fwrite(data, 1, size, stdout) != size) {
            status = Status_Io(std::string("cannot write standard output: ") + std::strerror(errno));
        }
    } else {
        status = PutStdout(encoded + "\n");
    }
    Wipe(encoded.data(), encoded.size());
    return status;
}

void Output_Failure(const Invocation& invocation, const Status& status) {
    std::fprintf(stderr, "vorn: %s\n", status.message.c_str());
    std::string detail = status.detail;
    // Prints each line of the detail with its own prefix. When find meets no further line end, min
    // turns npos into the size, and end + 1 then ends the loop. "a\nb" gives two lines, and a
    // trailing line end gives no extra empty one.
    for (std::size_t start = 0; start < detail.size();) {
        const std::size_t end = std::min(detail.find('\n', start), detail.size());
        std::fprintf(stderr, "vorn: %s\n", detail.substr(start, end - start).c_str());
        start = end + 1;
    }
    Json error = Json::Object();
    error.Set("exitCode", Json::Integer(status.exitCode));
    error.Set("message", Json::String(status.message));
    if (!status.detail.empty()) error.Set("detail", Json::String(status.detail));
    if (status.hasApiCode) {
        const std::string meaning = vorn_strerror(status.apiCode);
        // Codes up to and including VORN_ERR_ARGUMENT are labelled as the library's own, higher
        // ones as API codes.
        std::fprintf(stderr, "vorn: %s code %d: %s\n", status.apiCode <= VORN_ERR_ARGUMENT ? "library" : "API",
                     status.apiCode, meaning.c_str());
        // The one internal code that happened, when the library knows it.
        Json internal = Json::Array();
        // The array stays empty when no cause is known, so a reader of the JSON finds "internal"
        // whenever "apiCode" is there.
        if (status.hasCause) {
            const InternalCode& code = status.cause;
            std::fprintf(stderr, "vorn:   from %s: %s\n", code.name.c_str(), code.meaning.c_str());
            internal.Push(Json::Object()
                              .Set("kind", Json::Integer(code.kind))
                              .Set("code", Json::Integer(code.code))
                              .Set("name", Json::String(code.name))
                              .Set("meaning", Json::String(code.meaning)));
        }
        error.Set("apiCode", Json::Integer(status.apiCode));
        error.Set("meaning", Json::String(meaning));
        error.Set("internal", std::move(internal));
    }
    if (invocation.json) {
        const std::string text = Json::Object().Set("error", std::move(error)).Write() + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

} // namespace vorn::cli

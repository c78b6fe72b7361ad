// toml++ in its header-only form, without exceptions: a parse failure is a
// result, as everywhere in the tool.
#define TOML_HEADER_ONLY 1
// Has to stand before the include, since the header reads it there. With exceptions on,
// toml::parse would throw and return a plain table, and the test of its result in Manifest_Read
// would not work.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "manifest.h"

#include <vorn/vorn.h>

#include "cli_args.h"
#include "cli_input.h"
#include "rsa_key_file.h"
#include "text_codec.h"

namespace vorn::cli {

namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20;
// 32767 bytes. It caps the data taken from a file, and the largest offset accepted is one less,
// 32766.
constexpr std::size_t kMaxAreaBytes = 0x7FFF;

// Walks the parsed TOML and fills the manifest behind m_, which it does not own. The methods are
// const because they change the manifest and not the Reader. path and directory must be set
// beforehand: the messages use the first and Relative the second.
class Reader {
public:
    explicit Reader(Manifest* manifest) : m_(manifest) {}

    Status Fail(const toml::node& node, const std::string& why) const {
        return Status_Usage(m_->path + ":" + std::to_string(node.source().begin.line) + ": " + why);
    }
    // For findings that have no node to take a line number from, such as a missing key.
    Status Fail(const std::string& why) const { return Status_Usage(m_->path + ": " + why); }

    // Makes a name relative to the manifest instead of the working directory: with conf/m.toml,
    // "hmac.key" becomes "conf/hmac.key". An absolute name stays as it is, and so does any name
    // when the manifest's own path has no directory part.
    std::string Relative(const std::string& file) const {
        if (file.empty() || file[0] == '/' || m_->directory.empty()) return file;
        return m_->directory + "/" + file;
    }

    // Only the names a table may have; a misspelt one is an error, not ignored.
    Status OnlyKeys(const toml::table& table, std::initializer_list<std::string_view> names, const std::string& what) const {
        for (const auto& [key, value] : table) {
            bool known = false;
            for (std::string_view name : names) known = known || key.str() == name;
            if (!known) return Fail(value, std::string(what) + " takes no '" + std::string(key.str()) + "'");
        }
        return Status_Ok();
    }

    Status Mode(const toml::table& table, ItemMode* mode) const {
        const toml::node* node = table.get("mode");
        // An absent key leaves *mode alone, so the default of the item stands. Flag, Text and an
        // optional Integer treat their values the same way.
        if (node == nullptr) return Status_Ok();
        // A node that is not a string gives an empty optional, which equals neither word and so
        // ends in the error.
        const auto text = node->value<std::string>();
        if (text == "replace") *mode = ItemMode::kReplace;
        else if (text == "if-empty") *mode = ItemMode::kIfEmpty;
        else return Fail(*node, "mode is \"replace\" or \"if-empty\"");
        return Status_Ok();
    }

    Status Flag(const toml::table& table, const char* name, bool* value) const {
        const toml::node* node = table.get(name);
        if (node == nullptr) return Status_Ok();
        // The type is tested first because value<T>() of toml++ converts between some types, which
        // would let a value of another kind pass.
        if (!node->is_boolean()) return Fail(*node, std::string(name) + " is true or false");
        *value = node->value<bool>().value_or(false);
        return Status_Ok();
    }

    Status Integer(const toml::table& table, const char* name, std::int64_t minimum, std::int64_t maximum, bool required,
                   std::int64_t* value) const {
        const toml::node* node = table.get(name);
        if (node == nullptr) return required ? Fail(std::string("an item without its ") + name) : Status_Ok();
        const auto number = node->value<std::int64_t>();
        // The bounds are inclusive. The optional is tested before it is read, so the order of
        // these conditions matters.
        if (!node->is_integer() || !number || *number < minimum || *number > maximum) {
            return Fail(*node, std::string(name) + " is a number from " + std::to_string(minimum) + " to " +
                                   std::to_string(maximum));
        }
        *value = *number;
        return Status_Ok();
    }

    Status Text(const toml::table& table, const char* name, std::string* value) const {
        const toml::node* node = table.get(name);
        if (node == nullptr) return Status_Ok();
        if (!node->is_string()) return Fail(*node, std::string(name) + " is a string");
        *value = node->value<std::string>().value_or("");
        return Status_Ok();
    }

    // A file of bytes: --in FILE with its --in-format, as the commands read it.
    Status FileBytes(const toml::table& table, const InputRules& rules, Bytes* out) const {
        std::string file;
        std::string format;
        Status status = Text(table, "file", &file);
        if (status.ok()) status = Text(table, "format", &format);
        if (!status.ok()) return status;
        // Text leaves the string empty both for an absent key and for \"\". The lookup here is not
        // null because Key and Area both make sure that the key exists before they call.
        if (file.empty()) return Fail(*table.get("file"), "file names no file");
        // Builds the options a user would have typed, so that Input_Read handles formats and
        // limits exactly as for a command.
        Invocation source;
        source.options.emplace_back("--in", Relative(file));
        if (!format.empty()) source.options.emplace_back("--in-format", format);
        return Input_Read(source, rules, out);
    }

    Status Key(const toml::node& node, const char* what, std::size_t size, KeyItem* item) const {
        const toml::table* table = node.as_table();
        if (table == nullptr) return Fail(node, std::string(what) + " is a table");
        Status status = OnlyKeys(*table, {"file", "format"}, what);
        if (!status.ok()) return status;
        if (table->get("file") == nullptr) return Fail(node, std::string(what) + " needs file = \"...\"");
        // The size is given as both bounds, so a key file must decode to exactly that many bytes.
        InputRules rules{what, size, size};
        rules.trust = FileTrust::kOwnPrivate;
        status = FileBytes(*table, rules, &item->key);
        if (!status.ok()) return Status_Usage(m_->path + ": " + what + ": " + status.message);
        // Set last, once the bytes are in place. Document reads this flag to tell whether the
        // manifest names anything.
        item->present = true;
        return Status_Ok();
    }

    // The item is built locally and appended at the very end, so an area that fails a check never
    // reaches the manifest. The status checks are chained: after the first failure the remaining
    // steps are skipped and its message is the one returned.
    Status Area(const toml::table& table) const {
        AreaItem item;
        std::int64_t number = 0;
        std::int64_t offset = 0;
        Status status = OnlyKeys(table, {"number", "offset", "values", "hex", "text", "file", "format", "mode", "lock"},
                                 "an area");
        if (status.ok()) status = Integer(table, "number", 1, 2, true, &number);
        if (status.ok()) status = Integer(table, "offset", 0, kMaxAreaBytes - 1, false, &offset);
        if (status.ok()) status = Mode(table, &item.mode);
        if (status.ok()) status = Flag(table, "lock", &item.lock);
        if (!status.ok()) return status;
        item.number = static_cast<int>(number);
        item.offset = static_cast<std::size_t>(offset);
        int sources = 0;
        for (const char* name : {"values", "hex", "text", "file"}) sources += table.get(name) != nullptr ? 1 : 0;
        // Counts keys that are present, even with an empty value: hex beside file makes 2 and is
        // refused, and so is an area with none of them, at 0.
        if (sources != 1) return Fail(table, "an area takes one of values, hex, text and file");
        std::string text;
        std::string error;
        if (table.get("file") != nullptr) {
            status = FileBytes(table, {"the area data", 1, kMaxAreaBytes}, &item.bytes);
            if (!status.ok()) return Status_Usage(m_->path + ": " + status.message);
        } else if (table.get("hex") != nullptr) {
            status = Text(table, "hex", &text);
            if (status.ok() && !Hex_Decode(text, &item.bytes, &error)) status = Fail(*table.get("hex"), "hex: " + error);
        } else if (table.get("text") != nullptr) {
            status = Text(table, "text", &text);
            // If text was not a string this copies nothing, and the failed status is returned
            // below.
            item.bytes.assign(text.begin(), text.end());
        } else {
            // The trial run with serial 0 turns "{serial},1" into "0,1", so a malformed list is
            // reported before a dongle is involved.
            status = Text(table, "values", &item.valuesTemplate);
            // Checked once with a serial number in place.
            if (status.ok()) status = Manifest_AreaBytes(item, 0, &item.bytes);
            if (!status.ok()) return Fail(*table.get("values"), status.message);
            // Without the mark the parsed bytes are final, and clearing the template tells
            // Manifest_AreaBytes to use them. With the mark the template stays and the trial bytes
            // are not what gets written.
            if (item.valuesTemplate.find("{serial}") == std::string::npos) item.valuesTemplate.clear();
        }
        if (!status.ok()) return status;
        if (item.bytes.empty()) return Fail(table, "an area item without bytes");
        // OnlyKeys lets format through for each area, so its tie to file has to be checked
        // separately.
        if (table.get("format") != nullptr && table.get("file") == nullptr) return Fail(table, "format goes with file");
        m_->areas.push_back(std::move(item));
        return Status_Ok();
    }

    Status KeyPair(const toml::table& table) const {
        KeyPairItem item;
        std::int64_t number = 0;
        Status status = OnlyKeys(table, {"number", "generate", "import", "mode", "lock", "public-key-pem"}, "a key pair");
        if (status.ok()) status = Integer(table, "number", 1, 3, true, &number);
        if (status.ok()) status = Mode(table, &item.mode);
        if (status.ok()) status = Flag(table, "lock", &item.lock);
        if (status.ok()) status = Flag(table, "generate", &item.generate);
        if (status.ok()) status = Text(table, "import", &item.importFile);
        if (status.ok()) status = Text(table, "public-key-pem", &item.publicKeyPem);
        if (!status.ok()) return status;
        item.number = static_cast<int>(number);
        // Both sides are equal when both sources are given (true == true) or neither is (false ==
        // false). generate = false beside an import is accepted.
        if (item.generate == !item.importFile.empty()) {
            return Fail(table, "a key pair takes one of generate = true and import = \"FILE\"");
        }
        if (!item.importFile.empty()) {
            // The key is read now and its blobs kept in the item, so an unreadable import fails
            // while the manifest is being read.
            status = RsaKeyFile_Blobs(Relative(item.importFile), &item.privateBlob, &item.publicBlob);
            if (!status.ok()) return Status_Usage(m_->path + ": key pair " + std::to_string(number) + ": " + status.message);
        }
        // The mark {serial} survives this step; Manifest_ForSerial fills it in for a given dongle.
        if (!item.publicKeyPem.empty()) item.publicKeyPem = Relative(item.publicKeyPem);
        // A key pair number may occur once. Area has no such check, so several items can name the
        // same area.
        for (const KeyPairItem& other : m_->keyPairs) {
            if (other.number == item.number) return Fail(table, "key pair " + std::to_string(number) + " named twice");
        }
        m_->keyPairs.push_back(std::move(item));
        return Status_Ok();
    }

    // Reads the keys first, then areas, then key pairs, whatever their order in the text, and
    // stops at the first failure. Entries of one kind keep their order from the manifest.
    Status Document(const toml::table& root) const {
        Status status = OnlyKeys(root, {"hmac-key", "tdes-key", "area", "key-pair"}, "the manifest");
        if (!status.ok()) return status;
        if (const toml::node* node = root.get("hmac-key")) status = Key(*node, "the HMAC key", VORN_HMAC_KEY_BYTES, &m_->hmacKey);
        if (!status.ok()) return status;
        if (const toml::node* node = root.get("tdes-key")) status = Key(*node, "the TDES key", VORN_TDES_KEY_BYTES, &m_->tdesKey);
        if (!status.ok()) return status;
        for (const char* name : {"area", "key-pair"}) {
            const toml::node* node = root.get(name);
            if (node == nullptr) continue;
            const toml::array* items = node->as_array();
            // Catches [area] written with single brackets, which TOML reads as one table and not
            // as an array.
            if (items == nullptr) return Fail(*node, std::string(name) + " is an array of tables ([[" + name + "]])");
            for (const toml::node& entry : *items) {
                const toml::table* table = entry.as_table();
                if (table == nullptr) return Fail(entry, std::string("an entry of ") + name + " that is no table");
                status = std::string(name) == "area" ? Area(*table) : KeyPair(*table);
                if (!status.ok()) return status;
            }
        }
        // Looks at what was collected rather than at the keys present, so "area = []" also counts
        // as naming nothing.
        if (!m_->hmacKey.present && !m_->tdesKey.present && m_->areas.empty() && m_->keyPairs.empty()) {
            return Fail("the manifest names nothing to provision");
        }
        return Status_Ok();
    }

private:
    Manifest* m_;
};

} // namespace

std::string Manifest_ForSerial(const std::string& path, std::uint32_t serial) {
    std::string out = path;
    const std::string mark = "{serial}";
    // Replaces each occurrence: with serial 42, "pub-{serial}.pem" becomes "pub-42.pem". The
    // search resumes at the inserted digits, which cannot form the mark again, so the loop ends.
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at)) {
        out.replace(at, mark.size(), std::to_string(serial));
    }
    return out;
}

Status Manifest_AreaBytes(const AreaItem& item, std::uint32_t serial, Bytes* out) {
    // An empty template means the bytes are the same for all dongles and serial plays no part.
    if (item.valuesTemplate.empty()) {
        *out = item.bytes;
        return Status_Ok();
    }
    std::string error;
    if (!Values_Parse(Manifest_ForSerial(item.valuesTemplate, serial), out, &error)) return Status_Usage("values: " + error);
    return Status_Ok();
}

// The manifest is filled step by step, so after a failure it may hold some items; use it only when
// the status is ok.
Status Manifest_Read(const std::string& path, Manifest* manifest) {
    manifest->path = path;
    const std::size_t slash = path.rfind('/');
    // "conf/m.toml" gives "conf", "/m.toml" gives "/" and "m.toml" gives an empty string, which
    // Relative takes as nothing to prepend.
    manifest->directory = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
    Invocation source;
    source.options.emplace_back("--in", path);
    Bytes text;
    Status status = Input_Read(source, {"the manifest", 1, kMaxManifestBytes}, &text);
    if (!status.ok()) return status;
    // A view into text, not a copy, so text has to stay alive while the parser reads it.
    const std::string_view document(reinterpret_cast<const char*>(text.data()), text.size());
    toml::parse_result parsed = toml::parse(document, std::string_view(path));
    if (!parsed) {
        return Status_Usage(path + ":" + std::to_string(parsed.error().source().begin.line) + ": " +
                            std::string(parsed.error().description()));
    }
    return Reader(manifest).Document(parsed.table());
}

} // namespace vorn::cli

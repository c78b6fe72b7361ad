// vorn rsa generate|import|lock|unlock|pubkey|encrypt|decrypt: the dongle's
// three RSA key pairs, numbered 1 to 3 (slots 0 to 2 of the API).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "cli_terminal.h"
#include "commands.h"
#include "key_pair_match.h"
#include "rsa_key_file.h"

namespace vorn::cli {

namespace {

constexpr std::size_t kMaxRsaMessage = VORN_RSA_BYTES - 11;
// A ciphertext of the key pairs' 1024-bit keys is always the modulus' size;
// any other length could never decrypt, so it is refused before sending.
constexpr std::size_t kRsaCiphertext = VORN_RSA_BYTES;
constexpr std::size_t kRsaOutputCapacity = 256;
// A PEM private key of 1024 bits is under 1 KiB; larger keys still get their reason.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// Two blobs on their way into a slot; wiped when done.
struct KeyBlobs {
    std::uint8_t privateBlob[VORN_PRIVATE_BLOB_BYTES];
    std::size_t privateLength;
    std::uint8_t publicBlob[VORN_PUBLIC_BLOB_CAPACITY];
    std::size_t publicLength;
    ~KeyBlobs() { Wipe(this, sizeof *this); }
};

Status ParseKeyPair(const Invocation& invocation, std::int16_t* slot, int* number) {
    const std::string& word = invocation.words[2];
    std::int64_t value = 0;
    if (!Number_Parse(word, 1, 3, &value) || word.size() != 1) {
        return Status_Usage(invocation.CommandName() + ": the key pair is 1, 2 or 3, not '" + word + "'");
    }
    *number = static_cast<int>(value);
    *slot = static_cast<std::int16_t>(value - 1);
    return Status_Ok();
}

std::string KeyPairName(int number) { return "key pair " + std::to_string(number); }

Status ReadWholeFile(const std::string& path, std::size_t limit, FileTrust trust, Bytes* out) {
    InputRules rules{"the file", 0, limit};
    rules.trust = trust;
    Invocation fromFile;
    fromFile.options.emplace_back("--in", path);
    return Input_Read(fromFile, rules, out);
}

// Asks before a key pair that is there is replaced. An empty slot has no
// public key to read, and nothing is lost by writing it.
Status ConfirmReplace(const Invocation& invocation, const Chosen& chosen, std::int16_t slot, int number) {
    if (invocation.Has("--force") || invocation.Has("--yes")) return Status_Ok();
    std::uint8_t blob[VORN_PUBLIC_BLOB_CAPACITY];
    std::size_t length = 0;
    if (vorn_get_rsa_public_key(chosen.dongle, slot, blob, &length) != 1 || length == 0) return Status_Ok();
    return Terminal_Confirm(invocation, KeyPairName(number) + " of " + Session_Name(chosen) + " will be replaced");
}

Status WriteFailed(const Chosen& chosen, const std::string& what, int number) {
    return Session_ChangeFailed(chosen, what, "the old key pair is kept",
                                "the dongle may hold the new key pair, part of it, or the old one: check with "
                                "vorn --dongle " + Session_Selector(chosen) + " rsa pubkey " + std::to_string(number) +
                                    ", and write the key pair again");
}

// The directory a command's key files are in: --dir DIR or the current one.
std::string KeyFileDirectory(const Invocation& invocation) {
    const std::string* dir = invocation.Option("--dir");
    return dir != nullptr ? *dir : ".";
}

std::string InDirectory(const std::string& directory, const char* name) {
    return directory == "." ? std::string(name) : directory + (directory.back() == '/' ? "" : "/") + name;
}

// Runs the library's file writer with DIR as the working directory for the
// call (it writes into the current one), and goes back afterwards.
int GenerateFilesIn(const std::string& directory, std::int16_t* apiError, int* osError) {
    if (directory == ".") return vorn_generate_rsa_key_files(apiError, osError);
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int there = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int done = 0;
    if (here < 0 || there < 0 || fchdir(there) != 0) {
        *osError = errno;
    } else {
        done = vorn_generate_rsa_key_files(apiError, osError);
        if (fchdir(here) != 0 && done == 1) {
            *osError = errno;
            done = 0;
        }
    }
    if (here >= 0) close(here);
    if (there >= 0) close(there);
    return done;
}

// Without --force existing key files are kept. The library writes each file
// new and renames it over the name, so a file planted after this check is
// replaced, never written through: nobody reads the key from it.
Status GenerateFiles(const Invocation& invocation) {
    if (!invocation.dongle.empty() && !invocation.dongleFromEnvironment) {
        return Status_Usage("--dongle does not apply to vorn rsa generate --files");
    }
    const std::string directory = KeyFileDirectory(invocation);
    if (directory.empty()) return Status_Usage("--dir: a directory name");
    const std::string privatePath = InDirectory(directory, VORN_PRIVATE_KEY_FILE);
    const std::string publicPath = InDirectory(directory, VORN_PUBLIC_KEY_FILE);
    if (!invocation.Has("--force")) {
        for (const std::string& name : {privatePath, publicPath}) {
            struct stat info;
            if (lstat(name.c_str(), &info) == 0) return Status_Usage(name + " exists; --force replaces it");
        }
    }
    std::int16_t apiError = 0;
    int osError = 0;
    if (GenerateFilesIn(directory, &apiError, &osError) != 1) {
        if (apiError != 0) return Status_Api("generating a key pair failed", apiError);
        return Status_Io("cannot write " + privatePath + " and " + publicPath +
                         (osError != 0 ? std::string(": ") + std::strerror(osError) : ""));
    }
    return Output_TextOr(invocation, "key pair written to " + privatePath + " and " + publicPath + "\n",
                         Json::Object()
                             .Set("privateKeyFile", Json::String(privatePath))
                             .Set("publicKeyFile", Json::String(publicPath)));
}

Status Generate(const Invocation& invocation) {
    const bool files = invocation.Has("--files");
    Status status = files ? Args_OnlyOptions(invocation, {"--files", "--dir", "--force"}, 2)
                          : Args_OnlyOptions(invocation, {VORN_CLI_CONFIRM_OPTIONS}, 2);
    if (status.ok()) status = Args_OperandCount(invocation, 2, files ? 0 : 1, files ? 0 : 1);
    if (!status.ok()) return status;
    if (files) return GenerateFiles(invocation);
    std::int16_t slot = 0;
    int number = 0;
    status = ParseKeyPair(invocation, &slot, &number);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    if (status.ok()) status = ConfirmReplace(invocation, chosen, slot, number);
    if (!status.ok()) return status;
    if (vorn_generate_rsa_key_pair(chosen.dongle, slot) != 1) {
        return WriteFailed(chosen, "generating " + KeyPairName(number), number);
    }
    return Output_TextOr(invocation, KeyPairName(number) + " generated and written\n",
                         Json::Object().Set("keyPair", Json::Integer(number)).Set("generated", Json::Bool(true)));
}

// The blobs of rsa generate --files, checked before anything is sent.
Status BlobsFromKeyFiles(KeyBlobs* blobs) {
    Bytes privateFile;
    Bytes publicFile;
    // Both files must be the user's own and the private one closed to
    // everybody else: in a shared directory another user could have put a
    // key pair of theirs under the names.
    Status status = ReadWholeFile(VORN_PRIVATE_KEY_FILE, VORN_PRIVATE_BLOB_BYTES, FileTrust::kOwnPrivate, &privateFile);
    if (status.ok()) status = ReadWholeFile(VORN_PUBLIC_KEY_FILE, VORN_PUBLIC_BLOB_CAPACITY, FileTrust::kOwn, &publicFile);
    if (!status.ok()) return status;
    if (privateFile.size() != VORN_PRIVATE_BLOB_BYTES) {
        return Status_Usage(std::string(VORN_PRIVATE_KEY_FILE) + " holds " + std::to_string(privateFile.size()) +
                            " bytes, not the " + std::to_string(VORN_PRIVATE_BLOB_BYTES) + " of a private key blob");
    }
    vorn_rsa_public_key key{};
    const std::int32_t decoded = vorn_decode_public_blob(publicFile.data(), publicFile.size(), &key);
    if (decoded != 0 || key.bits != VORN_RSA_BITS) {
        return Status_Usage(std::string(VORN_PUBLIC_KEY_FILE) + " is not the public key blob of a 1024-bit key");
    }
    std::string mismatch;
    if (!KeyPair_Matches(privateFile.data(), privateFile.size(), key, &mismatch)) {
        return Status_Usage(std::string(VORN_PRIVATE_KEY_FILE) + " and " + VORN_PUBLIC_KEY_FILE + ": " + mismatch);
    }
    std::memcpy(blobs->privateBlob, privateFile.data(), privateFile.size());
    blobs->privateLength = privateFile.size();
    std::memcpy(blobs->publicBlob, publicFile.data(), publicFile.size());
    blobs->publicLength = publicFile.size();
    return Status_Ok();
}

// The blobs of a PEM or DER private key from --in FILE or standard input.
Status BlobsFromPrivateKey(const Invocation& invocation, KeyBlobs* blobs) {
    Bytes file;
    const std::string* path = invocation.Option("--in");
    const std::string name = path == nullptr || *path == "-" ? "standard input" : *path;
    Invocation source;
    source.options.emplace_back("--in", path == nullptr ? "-" : *path);
    InputRules rules{"the private key file", 1, kMaxKeyFileBytes};
    rules.trust = FileTrust::kOwnPrivate;
    Status status = Input_Read(source, rules, &file);
    if (!status.ok()) return status;
    vorn_rsa_private_key key{};
    std::string error;
    if (!RsaKeyFile_Parse(file, &key, &error)) return Status_Usage(name + ": " + error);
    blobs->privateLength = sizeof blobs->privateBlob;
    blobs->publicLength = sizeof blobs->publicBlob;
    const std::int32_t encoded =
        vorn_encode_key_blobs(&key, blobs->privateBlob, &blobs->privateLength, blobs->publicBlob, &blobs->publicLength);
    Wipe(&key, sizeof key);
    if (encoded != 0) {
        const char* text = vorn_internal_code_text(VORN_ERROR_KIND_CRYPTO, encoded);
        return Status_Usage(name + ": the key cannot go into a key-pair slot (host-cryptography result " +
                            std::to_string(encoded) + (text != nullptr ? std::string(": ") + text : "") + ")");
    }
    return Status_Ok();
}

Status Import(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {"--files", "--in", VORN_CLI_CONFIRM_OPTIONS}, 2);
    if (status.ok()) status = Args_OperandCount(invocation, 2, 1, 1);
    if (status.ok() && invocation.Has("--files") && invocation.Has("--in")) {
        status = Status_Usage("give one of --files and --in, not both");
    }
    std::int16_t slot = 0;
    int number = 0;
    if (status.ok()) status = ParseKeyPair(invocation, &slot, &number);
    KeyBlobs blobs{};
    if (status.ok()) status = invocation.Has("--files") ? BlobsFromKeyFiles(&blobs) : BlobsFromPrivateKey(invocation, &blobs);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    if (status.ok()) status = ConfirmReplace(invocation, chosen, slot, number);
    if (!status.ok()) return status;
    if (vorn_write_rsa_key_blobs(chosen.dongle, slot, blobs.privateBlob, blobs.privateLength, blobs.publicBlob,
                                 blobs.publicLength) != 1) {
        return WriteFailed(chosen, "writing " + KeyPairName(number), number);
    }
    return Output_TextOr(invocation, KeyPairName(number) + " imported\n",
                         Json::Object().Set("keyPair", Json::Integer(number)).Set("imported", Json::Bool(true)));
}

Status Lock(const Invocation& invocation, std::int16_t slot, int number, bool lock) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_CONFIRM_OPTIONS}, 2);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    if (status.ok() && lock) {
        status = Terminal_Confirm(invocation, KeyPairName(number) + " of " + Session_Name(chosen) + " will be locked");
    }
    if (!status.ok()) return status;
    if (vorn_lock_rsa_key_pair(chosen.dongle, slot, lock ? 1 : 0) != 1) {
        return Session_ChangeFailed(chosen, (lock ? "locking " : "unlocking ") + KeyPairName(number), "it is as it was",
                                    "run the command again to be sure");
    }
    return Output_TextOr(invocation, KeyPairName(number) + (lock ? " locked\n" : " unlocked\n"),
                         Json::Object().Set("keyPair", Json::Integer(number)).Set("locked", Json::Bool(lock)));
}

// The public blob of a slot, or of a public key file (--in FILE) for
// rsa pubkey --in without a key pair.
Status PublicKey(const Invocation& invocation, bool fromFile, std::int16_t slot, int number) {
    Status status = Args_OnlyOptions(invocation, {"--pem", "--in", VORN_CLI_OUTPUT_OPTIONS}, 2);
    const bool pem = invocation.Has("--pem");
    if (status.ok() && pem && invocation.Has("--out-format")) status = Status_Usage("--pem and --out-format exclude each other");
    if (status.ok() && !fromFile && invocation.Has("--in")) {
        status = Status_Usage("vorn rsa pubkey takes a key pair or --in FILE, not both");
    }
    OutFormat format = OutFormat::kHex;
    if (status.ok() && !pem) status = Output_ParseFormat(invocation, false, &format);
    if (status.ok() && pem && invocation.Has("--out") && invocation.Option("--out")->empty()) {
        status = Status_Usage("--out: a file name");
    }
    std::uint8_t blob[VORN_PUBLIC_BLOB_CAPACITY];
    std::size_t length = 0;
    Json record = Json::Object();
    if (status.ok() && fromFile) {
        Bytes file;
        status = ReadWholeFile(*invocation.Option("--in"), VORN_PUBLIC_BLOB_CAPACITY, FileTrust::kAny, &file);
        if (status.ok()) {
            std::memcpy(blob, file.data(), file.size());
            length = file.size();
            record.Set("file", Json::String(*invocation.Option("--in")));
        }
    } else if (status.ok()) {
        Chosen chosen;
        status = Session_Select(invocation, Access::kRead, &chosen);
        if (status.ok() && vorn_get_rsa_public_key(chosen.dongle, slot, blob, &length) != 1) {
            status = Session_Failed(chosen, "reading the public key of " + KeyPairName(number));
        }
        record.Set("keyPair", Json::Integer(number));
    }
    if (!status.ok()) return status;
    const std::string source = fromFile ? *invocation.Option("--in") : "the public key blob of " + KeyPairName(number);

    vorn_rsa_public_key key{};
    const std::int32_t decoded = vorn_decode_public_blob(blob, length, &key);
    if (decoded != 0) {
        const char* text = vorn_internal_code_text(VORN_ERROR_KIND_CRYPTO, decoded);
        const std::string why = text != nullptr ? text : "not a public key blob";
        return fromFile ? Status_Usage(source + ": " + why) : Status_Device(source + " is not usable: " + why);
    }
    if (!pem) return Output_Bytes(invocation, format, "blob", blob, length, std::move(record));
    char text[1024];
    std::size_t textLength = sizeof text;
    if (vorn_public_key_pem(&key, text, &textLength) != 1) return Status_Device(source + " cannot be written as PEM");
    const std::string pemText(text, textLength);
    if (const std::string* path = invocation.Option("--out")) {
        status = OutFile_Write(*path, reinterpret_cast<const std::uint8_t*>(pemText.data()), pemText.size(),
                               FileSecrecy::kPublic);
        if (!status.ok() || !invocation.json) return status;
        return Output_Record(invocation, record.Set("file", Json::String(*path)));
    }
    return Output_TextOr(invocation, pemText, record.Set("pem", Json::String(pemText)));
}

Status Crypt(const Invocation& invocation, std::int16_t slot, int number, bool encrypt) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS, VORN_CLI_OUTPUT_OPTIONS}, 2);
    OutFormat format = OutFormat::kHex;
    Bytes input;
    if (status.ok()) status = Output_ParseFormat(invocation, false, &format);
    const InputRules rules = encrypt ? InputRules{"the message", 0, kMaxRsaMessage}
                                     : InputRules{"the ciphertext", kRsaCiphertext, kRsaCiphertext};
    if (status.ok()) status = Input_Read(invocation, rules, &input);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kRead, &chosen);
    if (!status.ok()) return status;

    std::uint8_t output[kRsaOutputCapacity];
    std::size_t length = 0;
    int done = 0;
    if (encrypt) {
        std::int32_t outputLength = sizeof output;
        done = vorn_rsa_encrypt(chosen.dongle, slot, input.data(), static_cast<std::int16_t>(input.size()), output,
                                &outputLength);
        length = static_cast<std::size_t>(outputLength);
    } else {
        std::int16_t outputLength = sizeof output - 1;
        done = vorn_rsa_decrypt(chosen.dongle, slot, input.data(), static_cast<std::int16_t>(input.size()), output,
                                &outputLength);
        length = static_cast<std::size_t>(outputLength);
    }
    if (done != 1) {
        Wipe(output, sizeof output);
        return Session_Failed(chosen, (encrypt ? "encrypting with " : "decrypting with ") + KeyPairName(number));
    }
    if (length > sizeof output - 1) {
        Wipe(output, sizeof output);
        return Status_Device("the answer holds " + std::to_string(length) + " bytes, more than " +
                             std::to_string(sizeof output - 1));
    }
    status = Output_Bytes(invocation, format, encrypt ? "ciphertext" : "plaintext", output, length,
                          Json::Object().Set("keyPair", Json::Integer(number)),
                          encrypt ? FileSecrecy::kPublic : FileSecrecy::kSecret);
    Wipe(output, sizeof output);
    return status;
}

} // namespace

Status Command_Rsa(const Invocation& invocation) {
    Status status =
        Command_Subcommand(invocation, {"generate", "import", "lock", "unlock", "pubkey", "encrypt", "decrypt"});
    if (!status.ok()) return status;
    const std::string& action = invocation.words[1];
    if (action == "generate") return Generate(invocation);
    if (action == "import") return Import(invocation);
    if (action == "pubkey" && invocation.words.size() == 2 && invocation.Has("--in")) {
        return PublicKey(invocation, true, 0, 0);
    }
    status = Args_OperandCount(invocation, 2, 1, 1);
    std::int16_t slot = 0;
    int number = 0;
    if (status.ok()) status = ParseKeyPair(invocation, &slot, &number);
    if (!status.ok()) return status;
    if (action == "lock" || action == "unlock") return Lock(invocation, slot, number, action == "lock");
    if (action == "pubkey") return PublicKey(invocation, false, slot, number);
    return Crypt(invocation, slot, number, action == "encrypt");
}

} // namespace vorn::cli

// vorn rsa generate|import|lock|unlock|pubkey|encrypt|decrypt: the dongle's
// three RSA key pairs, numbered 1 to 3 as the API numbers them.

#include <cerrno>
#include <cstring>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "cli_terminal.h"
#include "commands.h"
#include "file_access.h"
#include "key_pair_match.h"
#include "rsa_key_file.h"

namespace vorn::cli {

namespace {

// For the 1024-bit keys, whose blocks are 128 bytes, this is 117 bytes. Crypt refuses a longer
// message before it chooses a dongle.
constexpr std::size_t kMaxRsaMessage = VORN_RSA_BYTES - 11;
// A ciphertext of the key pairs' 1024-bit keys is always the modulus' size;
// any other length could never decrypt, so it is refused before sending.
constexpr std::size_t kRsaCiphertext = VORN_RSA_BYTES;
// Room for the result of either direction in Crypt, twice the 128 bytes of a ciphertext.
constexpr std::size_t kRsaOutputCapacity = 256;
// A public blob longer than this is no blob of the dongle's.
constexpr std::size_t kPublicBlobCapacity = 244;
// A PEM private key of 1024 bits is under 1 KiB; larger keys still get their reason.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// Two blobs on their way into a slot; wiped when done.
struct KeyBlobs {
    // The data lies in the object itself, not in containers, because the destructor wipes the
    // object's own bytes: the contents of a vector would lie elsewhere and be missed. A member
    // that owns memory must not be added here.
    std::uint8_t privateBlob[VORN_PRIVATE_BLOB_BYTES];
    // This and publicLength have two meanings in turn in BlobsFromPrivateKey: the room in the
    // buffer before the call that fills it, the bytes in use after it.
    std::size_t privateLength;
    std::uint8_t publicBlob[kPublicBlobCapacity];
    std::size_t publicLength;
    ~KeyBlobs() { Wipe(this, sizeof *this); }
};

// An RSA key of the library's, freed (and wiped) when it goes.
struct RsaKey {
    // May be null when there is no memory, so users of the struct test it before they pass it to
    // the library.
    vorn_rsa_key* key = vorn_rsa_key_new();
    RsaKey() = default;
    // A copy would hold the same pointer, and the key would be freed twice.
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;
    ~RsaKey() { vorn_rsa_key_free(&key); }
};

// The public key of a blob; false when it is none of a 1024-bit key.
bool PublicKeyOfBlob(const std::uint8_t* blob, std::size_t length, RsaKey* key) {
    // The order matters: a null key must not reach the library, and the bit count means something
    // only once the blob has been taken in.
    return key->key != nullptr && vorn_rsa_key_from_public_blob(key->key, blob, length) == 0 &&
           vorn_rsa_key_bits(key->key) == VORN_RSA_BITS;
}

// Gives one value under two names: slot goes into the API calls, number into messages and records.
// The callers have checked the operand count or the word list, so words[2] is there.
Status ParseKeyPair(const Invocation& invocation, int* slot, int* number) {
    const std::string& word = invocation.words[2];
    std::int64_t value = 0;
    // The length test refuses longer spellings of the same number, such as "01", which the range
    // alone would let through.
    if (!Number_Parse(word, 1, 3, &value) || word.size() != 1) {
        return Status_Usage(invocation.CommandName() + ": the key pair is 1, 2 or 3, not '" + word + "'");
    }
    *number = static_cast<int>(value);
    *slot = static_cast<int>(value);
    return Status_Ok();
}

std::string KeyPairName(int number) { return "key pair " + std::to_string(number); }

// Reads through Input_Read with an invocation made up for the purpose, so its size limit and the
// check of the file's owner apply here as well, while the user's other options have no influence.
// The minimum of 0 lets an empty file through; callers find it out when they check the contents.
Status ReadWholeFile(const std::string& path, std::size_t limit, FileTrust trust, Bytes* out) {
    InputRules rules{"the file", 0, limit};
    rules.trust = trust;
    Invocation fromFile;
    fromFile.options.emplace_back("--in", path);
    return Input_Read(fromFile, rules, out);
}

// Asks before a key pair that is there is replaced. An empty slot has no
// public key to read, and nothing is lost by writing it.
Status ConfirmReplace(const Invocation& invocation, const Chosen& chosen, int slot, int number) {
    // Either option answers the question beforehand, so the dongle is not even asked whether it
    // holds a key.
    if (invocation.Has("--force") || invocation.Has("--yes")) return Status_Ok();
    std::uint8_t blob[kPublicBlobCapacity];
    std::size_t length = sizeof blob;
    const int code = vorn_dev_rsa_public_blob(chosen.dev, slot, blob, &length);
    if (code == VORN_ERR_EMPTY) return Status_Ok();
    // Not knowing whether a key is there is no reason to overwrite it unasked.
    if (code != 0) return Session_Failed(chosen, code, "reading " + KeyPairName(number));
    return Terminal_Confirm(invocation, KeyPairName(number) + " of " + Session_Name(chosen) + " will be replaced");
}

// Shared by Generate and Import. For key pair 2 the advice ends in "rsa pubkey 2" with the
// selector of the same dongle, so the user checks the one that was written to.
Status WriteFailed(const Chosen& chosen, int code, const std::string& what, int number) {
    return Session_ChangeFailed(chosen, code, what, "the old key pair is kept",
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
    // "keys" and "keys/" both give "keys/" and the name, and "." gives the bare name. The
    // directory must not be empty, as back() needs a character; GenerateFiles refuses an empty one
    // first.
    return directory == "." ? std::string(name) : directory + (directory.back() == '/' ? "" : "/") + name;
}

// Without --force existing key files are kept. The library writes each file
// new and renames it over the name, so a file planted after this check is
// replaced, never written through: nobody reads the key from it.
Status GenerateFiles(const Invocation& invocation) {
    // Just a --dongle typed for this command is refused. One that comes from the environment was
    // set for other commands too and is passed over, as no dongle takes part here.
    if (!invocation.dongle.empty() && !invocation.dongleFromEnvironment) {
        return Status_Usage("--dongle does not apply to vorn rsa generate --files");
    }
    const std::string directory = KeyFileDirectory(invocation);
    if (directory.empty()) return Status_Usage("--dir: a directory name");
    const std::string privatePath = InDirectory(directory, VORN_PRIVATE_KEY_FILE);
    const std::string publicPath = InDirectory(directory, VORN_PUBLIC_KEY_FILE);
    if (!invocation.Has("--force")) {
        // Both names are tested before the library writes, so an existing public key file also
        // stops the private one from being written.
        for (const std::string& name : {privatePath, publicPath}) {
            if (File_Exists(name)) return Status_Usage(name + " exists; --force replaces it");
        }
    }
    // The key pair is made by the library from its context alone; no session with a dongle is
    // opened.
    vorn_ctx* ctx = nullptr;
    Status status = Session_Context(&ctx);
    if (!status.ok()) return status;
    // Cleared so that the message below does not give the reason of some earlier, unrelated
    // failure. If it is still 0 afterwards, no reason is added.
    errno = 0;
    // The current directory is passed as null. The library puts in the file names itself; the two
    // paths built above serve the check and the messages.
    const int code = vorn_rsa_generate_key_files(ctx, directory == "." ? nullptr : directory.c_str());
    if (code == VORN_ERR_FILE) {
        return Status_Io("cannot write " + privatePath + " and " + publicPath +
                         (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    }
    if (code != 0) return Status_Api("generating a key pair failed", code);
    return Output_Done(invocation, "key pair written to " + privatePath + " and " + publicPath + "\n",
                         Json::Object()
                             .Set("privateKeyFile", Json::String(privatePath))
                             .Set("publicKeyFile", Json::String(publicPath)));
}

Status Generate(const Invocation& invocation) {
    const bool files = invocation.Has("--files");
    // The two forms share no operands and have their own options: with --files there is no key
    // pair to name, without it exactly one is required.
    Status status = files ? Args_OnlyOptions(invocation, {"--files", "--dir", "--force"}, 2)
                          : Args_OnlyOptions(invocation, {VORN_CLI_CONFIRM_OPTIONS}, 2);
    if (status.ok()) status = Args_OperandCount(invocation, 2, files ? 0 : 1, files ? 0 : 1);
    if (!status.ok()) return status;
    // Must come before ParseKeyPair, which reads an operand that this form does not have.
    if (files) return GenerateFiles(invocation);
    int slot = 0;
    int number = 0;
    status = ParseKeyPair(invocation, &slot, &number);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    // Needs the opened dongle, since it reads the slot to see whether a key would be lost.
    if (status.ok()) status = ConfirmReplace(invocation, chosen, slot, number);
    if (!status.ok()) return status;
    if (const int code = vorn_dev_rsa_generate(chosen.dev, slot); code != 0) {
        return WriteFailed(chosen, code, "generating " + KeyPairName(number), number);
    }
    return Output_Done(invocation, KeyPairName(number) + " generated and written\n",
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
    if (status.ok()) status = ReadWholeFile(VORN_PUBLIC_KEY_FILE, kPublicBlobCapacity, FileTrust::kOwn, &publicFile);
    if (!status.ok()) return status;
    // The limit given above keeps longer files out; this catches shorter ones, which would leave
    // the rest of the blob zero.
    if (privateFile.size() != VORN_PRIVATE_BLOB_BYTES) {
        return Status_Usage(std::string(VORN_PRIVATE_KEY_FILE) + " holds " + std::to_string(privateFile.size()) +
                            " bytes, not the " + std::to_string(VORN_PRIVATE_BLOB_BYTES) + " of a private key blob");
    }
    RsaKey key;
    std::uint8_t modulus[VORN_RSA_BYTES] = {};
    std::size_t modulusLength = sizeof modulus;
    // A shorter modulus is refused as well, because KeyPair_Matches below is given the array
    // without a length and the rest of it would be zeros.
    if (!PublicKeyOfBlob(publicFile.data(), publicFile.size(), &key) ||
        vorn_rsa_key_get(key.key, VORN_RSA_N, modulus, &modulusLength) != 0 || modulusLength != sizeof modulus) {
        return Status_Usage(std::string(VORN_PUBLIC_KEY_FILE) + " is not the public key blob of a 1024-bit key");
    }
    std::string mismatch;
    // Two files can each be well formed and still belong to different pairs. Written together,
    // they would leave a slot whose public key does not go with its private key.
    if (!KeyPair_Matches(privateFile.data(), privateFile.size(), modulus, &mismatch)) {
        return Status_Usage(std::string(VORN_PRIVATE_KEY_FILE) + " and " + VORN_PUBLIC_KEY_FILE + ": " + mismatch);
    }
    // Both copies fit: the private size was compared with the buffer's above, and the public file
    // was read with the buffer's size as its limit.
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
    // Without --in the name "-" is put in, so standard input is chosen explicitly. Nothing else of
    // the user's invocation is passed on.
    source.options.emplace_back("--in", path == nullptr ? "-" : *path);
    // The minimum of 1 refuses an empty file or an empty standard input here, before the parser
    // sees it.
    InputRules rules{"the private key file", 1, kMaxKeyFileBytes};
    rules.trust = FileTrust::kOwnPrivate;
    Status status = Input_Read(source, rules, &file);
    if (!status.ok()) return status;
    RsaPrivateNumbers numbers{};
    std::string error;
    if (!RsaKeyFile_Parse(file, &numbers, &error)) return Status_Usage(name + ": " + error);
    RsaKey key;
    // Carries the first error through the steps below: each is skipped once this is not 0, and the
    // one message at the end covers a lack of memory, a refused part and a failed encoding.
    int encoded = key.key == nullptr ? VORN_ERR_NO_MEMORY : 0;
    const struct {
        int part;
        const std::uint8_t* bytes;
        std::size_t length;
    } parts[] = {
        {VORN_RSA_N, numbers.modulus, sizeof numbers.modulus},
        {VORN_RSA_E, numbers.public_exponent, sizeof numbers.public_exponent},
        {VORN_RSA_D, numbers.private_exponent, sizeof numbers.private_exponent},
        {VORN_RSA_P, numbers.prime1, sizeof numbers.prime1},
        {VORN_RSA_Q, numbers.prime2, sizeof numbers.prime2},
    };
    for (const auto& part : parts) {
        if (encoded == 0) encoded = vorn_rsa_key_set(key.key, part.part, part.bytes, part.length);
    }
    // Done before any of the returns below, so the plain numbers are gone on failure too. The key
    // has been given its parts by then, and nothing later reads numbers.
    Wipe(&numbers, sizeof numbers);
    // The lengths go in as the room in each buffer and come back as the bytes used.
    blobs->privateLength = sizeof blobs->privateBlob;
    blobs->publicLength = sizeof blobs->publicBlob;
    if (encoded == 0) {
        encoded = vorn_rsa_key_to_blobs(key.key, blobs->privateBlob, &blobs->privateLength, blobs->publicBlob,
                                        &blobs->publicLength);
    }
    if (encoded != 0) {
        return Status_Usage(name + ": the key cannot go into a key-pair slot (" + vorn_strerror(encoded) + ")");
    }
    return Status_Ok();
}

Status Import(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {"--files", "--in", VORN_CLI_CONFIRM_OPTIONS}, 2);
    if (status.ok()) status = Args_OperandCount(invocation, 2, 1, 1);
    // With neither option the key comes from standard input.
    if (status.ok() && invocation.Has("--files") && invocation.Has("--in")) {
        status = Status_Usage("give one of --files and --in, not both");
    }
    int slot = 0;
    int number = 0;
    if (status.ok()) status = ParseKeyPair(invocation, &slot, &number);
    KeyBlobs blobs{};
    // The blobs are complete and checked before a dongle is chosen, so a bad key file ends the
    // command without a question or a write.
    if (status.ok()) status = invocation.Has("--files") ? BlobsFromKeyFiles(&blobs) : BlobsFromPrivateKey(invocation, &blobs);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    if (status.ok()) status = ConfirmReplace(invocation, chosen, slot, number);
    if (!status.ok()) return status;
    if (const int code = vorn_dev_rsa_write_blobs(chosen.dev, slot, blobs.privateBlob, blobs.privateLength,
                                                  blobs.publicBlob, blobs.publicLength);
        code != 0) {
        return WriteFailed(chosen, code, "writing " + KeyPairName(number), number);
    }
    return Output_Done(invocation, KeyPairName(number) + " imported\n",
                         Json::Object().Set("keyPair", Json::Integer(number)).Set("imported", Json::Bool(true)));
}

// Serves both directions. Locking is confirmed first; unlocking goes ahead without a question.
Status Lock(const Invocation& invocation, int slot, int number, bool lock) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_CONFIRM_OPTIONS}, 2);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    if (status.ok() && lock) {
        status = Terminal_Confirm(invocation, KeyPairName(number) + " of " + Session_Name(chosen) + " will be locked");
    }
    if (!status.ok()) return status;
    if (const int code = vorn_dev_rsa_lock(chosen.dev, slot, lock ? 1 : 0); code != 0) {
        // After a failure of unknown effect, repeating is good advice: the command sets a state
        // and does not toggle one, so it asks for the same result the second time.
        return Session_ChangeFailed(chosen, code, (lock ? "locking " : "unlocking ") + KeyPairName(number), "it is as it was",
                                    "run the command again to be sure");
    }
    return Output_Done(invocation, KeyPairName(number) + (lock ? " locked\n" : " unlocked\n"),
                         Json::Object().Set("keyPair", Json::Integer(number)).Set("locked", Json::Bool(lock)));
}

// The public blob of a slot, or of a public key file (--in FILE) for
// rsa pubkey --in without a key pair.
Status PublicKey(const Invocation& invocation, bool fromFile, int slot, int number) {
    Status status = Args_OnlyOptions(invocation, {"--pem", "--in", VORN_CLI_OUTPUT_OPTIONS}, 2);
    const bool pem = invocation.Has("--pem");
    // A PEM is text with one form, so there is no format to choose; for the same reason the format
    // is parsed just without --pem.
    if (status.ok() && pem && invocation.Has("--out-format")) status = Status_Usage("--pem and --out-format exclude each other");
    if (status.ok() && !fromFile && invocation.Has("--in")) {
        status = Status_Usage("vorn rsa pubkey takes a key pair or --in FILE, not both");
    }
    OutFormat format = OutFormat::kHex;
    if (status.ok() && !pem) status = Output_ParseFormat(invocation, false, &format);
    // Checked here because the file name is otherwise used at the very end, after the dongle has
    // been read.
    if (status.ok() && pem && invocation.Has("--out") && invocation.Option("--out")->empty()) {
        status = Status_Usage("--out: a file name");
    }
    std::uint8_t blob[kPublicBlobCapacity];
    std::size_t length = sizeof blob;
    Json record = Json::Object();
    if (status.ok() && fromFile) {
        Bytes file;
        // The limit is the size of blob, so the copy below fits. A public key needs no secrecy,
        // and the file may belong to anybody.
        status = ReadWholeFile(*invocation.Option("--in"), kPublicBlobCapacity, FileTrust::kAny, &file);
        if (status.ok()) {
            std::memcpy(blob, file.data(), file.size());
            length = file.size();
            record.Set("file", Json::String(*invocation.Option("--in")));
        }
    } else if (status.ok()) {
        Chosen chosen;
        status = Session_Select(invocation, Access::kRead, &chosen);
        if (status.ok()) {
            if (const int code = vorn_dev_rsa_public_blob(chosen.dev, slot, blob, &length); code != 0) {
                status = Session_Failed(chosen, code, "reading the public key of " + KeyPairName(number));
            }
        }
        record.Set("keyPair", Json::Integer(number));
    }
    if (!status.ok()) return status;
    const std::string source = fromFile ? *invocation.Option("--in") : "the public key blob of " + KeyPairName(number);

    RsaKey key;
    // Both sources pass the same test, also when the blob is printed as it is, so bytes that are
    // no 1024-bit key are not handed on as one.
    if (!PublicKeyOfBlob(blob, length, &key)) {
        const std::string why = "not the public key blob of a 1024-bit key";
        // A wrong file is the user's to correct and counts as a usage error; a wrong blob from the
        // dongle counts as a device error.
        return fromFile ? Status_Usage(source + ": " + why) : Status_Device(source + " is not usable: " + why);
    }
    if (!pem) return Output_Bytes(invocation, format, "blob", blob, length, std::move(record));
    char text[VORN_PUBLIC_KEY_PEM_MAX];
    std::size_t textLength = sizeof text;
    if (vorn_rsa_key_public_pem(key.key, text, &textLength) != 0 || textLength == 0) {
        return Status_Device(source + " cannot be written as PEM");
    }
    // strnlen drops a terminating zero in case textLength counts one, and keeps within textLength
    // in case there is none.
    const std::string pemText(text, strnlen(text, textLength));
    if (const std::string* path = invocation.Option("--out")) {
        status = OutFile_Write(*path, reinterpret_cast<const std::uint8_t*>(pemText.data()), pemText.size(),
                               FileSecrecy::kPublic);
        // With the PEM in its file nothing more is printed, unless JSON was asked for, which gets
        // a record with the file's name.
        if (!status.ok() || !invocation.json) return status;
        return Output_Record(invocation, record.Set("file", Json::String(*path)));
    }
    return Output_TextOr(invocation, pemText, record.Set("pem", Json::String(pemText)));
}

// Both directions run through the same steps and differ in the length rules, the call and how the
// result is treated. The input is checked before a dongle is chosen.
Status Crypt(const Invocation& invocation, int slot, int number, bool encrypt) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS, VORN_CLI_OUTPUT_OPTIONS}, 2);
    OutFormat format = OutFormat::kHex;
    Bytes input;
    if (status.ok()) status = Output_ParseFormat(invocation, false, &format);
    // A message may be empty and has an upper limit; a ciphertext has one permitted length, given
    // as both minimum and maximum.
    const InputRules rules = encrypt ? InputRules{"the message", 0, kMaxRsaMessage}
                                     : InputRules{"the ciphertext", kRsaCiphertext, kRsaCiphertext};
    if (status.ok()) status = Input_Read(invocation, rules, &input);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kRead, &chosen);
    if (!status.ok()) return status;

    std::uint8_t output[kRsaOutputCapacity];
    std::size_t length = sizeof output;
    const int code = encrypt ? vorn_dev_rsa_encrypt(chosen.dev, slot, input.data(), input.size(), output, &length)
                             : vorn_dev_rsa_decrypt(chosen.dev, slot, input.data(), input.size(), output, &length);
    if (code != 0) {
        // A decryption that failed may already have left part of the plaintext in the buffer, so
        // it is wiped on this path too.
        Wipe(output, sizeof output);
        return Session_Failed(chosen, code, (encrypt ? "encrypting with " : "decrypting with ") + KeyPairName(number));
    }
    // A decrypted text is marked secret for the output, a ciphertext is not. The result is kept in
    // status so that the buffer can be wiped before returning.
    status = Output_Bytes(invocation, format, encrypt ? "ciphertext" : "plaintext", output, length,
                          Json::Object().Set("keyPair", Json::Integer(number)),
                          encrypt ? FileSecrecy::kPublic : FileSecrecy::kSecret);
    Wipe(output, sizeof output);
    return status;
}

} // namespace

// Gives code outside this file the same reading and checks as rsa import --in. The two results are
// assigned on success alone. The local blobs are wiped on return, but the copy in privateBlob is
// the caller's to look after.
Status RsaKeyFile_Blobs(const std::string& path, Bytes* privateBlob, Bytes* publicBlob) {
    Invocation source;
    source.options.emplace_back("--in", path);
    KeyBlobs blobs{};
    Status status = BlobsFromPrivateKey(source, &blobs);
    if (!status.ok()) return status;
    privateBlob->assign(blobs.privateBlob, blobs.privateBlob + blobs.privateLength);
    publicBlob->assign(blobs.publicBlob, blobs.publicBlob + blobs.publicLength);
    return Status_Ok();
}

Status Command_Rsa(const Invocation& invocation) {
    Status status =
        Command_Subcommand(invocation, {"generate", "import", "lock", "unlock", "pubkey", "encrypt", "decrypt"});
    if (!status.ok()) return status;
    const std::string& action = invocation.words[1];
    // Generate and Import go first because they count their operands themselves: generate --files
    // has no key pair, which the common check below would refuse.
    if (action == "generate") return Generate(invocation);
    if (action == "import") return Import(invocation);
    // Exactly two words, so a file alone takes this path. With a key pair and --in together the
    // command goes on to the other PublicKey call, which refuses the mixture.
    if (action == "pubkey" && invocation.words.size() == 2 && invocation.Has("--in")) {
        return PublicKey(invocation, true, 0, 0);
    }
    status = Args_OperandCount(invocation, 2, 1, 1);
    int slot = 0;
    int number = 0;
    if (status.ok()) status = ParseKeyPair(invocation, &slot, &number);
    if (!status.ok()) return status;
    if (action == "lock" || action == "unlock") return Lock(invocation, slot, number, action == "lock");
    if (action == "pubkey") return PublicKey(invocation, false, slot, number);
    // Whatever is left is "encrypt" or "decrypt", since Command_Subcommand has checked the name
    // against the list and the others have returned.
    return Crypt(invocation, slot, number, action == "encrypt");
}

} // namespace vorn::cli

// vorn rsa generate|lock|unlock|pubkey|encrypt|decrypt: the dongle's three
// RSA key pairs, numbered 1 to 3 (slots 0 to 2 of the API).
#include <sys/stat.h>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"
#include "crypto/key_blob.h"
#include "pem.h"

namespace vorn::cli {

namespace {

// With 1024-bit keys: PKCS #1 v1.5 leaves k - 11 message bytes, and a
// ciphertext is k bytes.
constexpr std::size_t kMaxRsaMessage = kMaxBlobBits / 8 - 11;
constexpr std::size_t kMaxRsaCiphertext = kMaxBlobBits / 8;
constexpr std::size_t kRsaOutputCapacity = 256;
// Left in lastError before a key-file generation: the API leaves lastError
// alone when it cannot write a file, and no API code is positive.
constexpr std::int16_t kNoApiCode = 1;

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

bool Exists(const char* name) {
    struct stat info;
    return lstat(name, &info) == 0;
}

Status GenerateFiles(const Invocation& invocation) {
    if (invocation.hasDongleSerial) return Status_Usage("--dongle does not apply to vorn rsa generate --files");
    if (!invocation.Has("--force")) {
        for (const char* name : {kPrivateKeyFileName, kPublicKeyFileName}) {
            if (Exists(name)) return Status_Usage(std::string(name) + " exists; --force replaces it");
        }
    }
    // The key files need no dongle: the operation writes them and sends nothing.
    DongleDevice detached{};
    detached.card.handle = -1;
    detached.lastError = kNoApiCode;
    if (Dongle_GenerateRsaKeyPair(detached, kKeyPairFiles) != 1) {
        if (detached.lastError == kNoApiCode) {
            return Status_Io(std::string("cannot write ") + kPrivateKeyFileName + " and " + kPublicKeyFileName +
                             " in the current directory");
        }
        return Session_Failed(detached, "generating a key pair");
    }
    return Output_TextOr(invocation,
                         std::string("key pair written to ") + kPrivateKeyFileName + " and " + kPublicKeyFileName + "\n",
                         Json::Object()
                             .Set("privateKeyFile", Json::String(kPrivateKeyFileName))
                             .Set("publicKeyFile", Json::String(kPublicKeyFileName)));
}

Status Generate(const Invocation& invocation) {
    const bool files = invocation.Has("--files");
    Status status = files ? Args_OnlyOptions(invocation, {"--files", "--force"}, 2) : Args_OnlyOptions(invocation, {}, 2);
    if (status.ok()) status = Args_OperandCount(invocation, 2, files ? 0 : 1, files ? 0 : 1);
    if (!status.ok()) return status;
    if (files) return GenerateFiles(invocation);
    std::int16_t slot = 0;
    int number = 0;
    status = ParseKeyPair(invocation, &slot, &number);
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    if (!status.ok()) return status;
    if (Dongle_GenerateRsaKeyPair(*device, slot) != 1) {
        return Session_Failed(*device, "generating " + KeyPairName(number));
    }
    return Output_TextOr(invocation, KeyPairName(number) + " generated and written\n",
                         Json::Object().Set("keyPair", Json::Integer(number)).Set("generated", Json::Bool(true)));
}

Status Lock(const Invocation& invocation, std::int16_t slot, int number, bool lock) {
    Status status = Args_OnlyOptions(invocation, {}, 2);
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    if (!status.ok()) return status;
    if (Dongle_LockRsaKeyPair(*device, slot, lock ? 1 : 0) != 1) {
        return Session_Failed(*device, (lock ? "locking " : "unlocking ") + KeyPairName(number));
    }
    return Output_TextOr(invocation, KeyPairName(number) + (lock ? " locked\n" : " unlocked\n"),
                         Json::Object().Set("keyPair", Json::Integer(number)).Set("locked", Json::Bool(lock)));
}

Status PublicKey(const Invocation& invocation, std::int16_t slot, int number) {
    Status status = Args_OnlyOptions(invocation, {"--pem", VORN_CLI_OUTPUT_OPTIONS}, 2);
    const bool pem = invocation.Has("--pem");
    if (status.ok() && pem && invocation.Has("--out-format")) status = Status_Usage("--pem and --out-format exclude each other");
    OutFormat format = OutFormat::kHex;
    if (status.ok() && !pem) status = Output_ParseFormat(invocation, false, &format);
    if (status.ok() && pem && invocation.Has("--out") && invocation.Option("--out")->empty()) {
        status = Status_Usage("--out: a file name");
    }
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    if (!status.ok()) return status;

    std::uint8_t blob[kMaxPublicBlobResponse];
    std::size_t length = 0;
    if (Dongle_GetRsaPublicKey(*device, slot, blob, &length) != 1) {
        return Session_Failed(*device, "reading the public key of " + KeyPairName(number));
    }
    Json record = Json::Object().Set("keyPair", Json::Integer(number));
    if (!pem) return Output_Bytes(invocation, format, "blob", blob, length, std::move(record));

    RsaPublicKey key{};
    const CryptResult decoded = KeyBlob_DecodePublic(&key, blob, static_cast<std::uint32_t>(length));
    if (decoded != kCryptOk) {
        return Status_Api("the public key blob of " + KeyPairName(number) + " is not usable",
                          ErrorMap_Lookup(kErrorKindCrypto, decoded));
    }
    const std::string text = Pem_PublicKey(key);
    if (const std::string* path = invocation.Option("--out")) {
        status = Output_WriteFile(*path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (!status.ok() || !invocation.json) return status;
        return Output_Record(invocation, record.Set("file", Json::String(*path)));
    }
    return Output_TextOr(invocation, text, record.Set("pem", Json::String(text)));
}

Status Crypt(const Invocation& invocation, std::int16_t slot, int number, bool encrypt) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS, VORN_CLI_OUTPUT_OPTIONS}, 2);
    OutFormat format = OutFormat::kHex;
    Bytes input;
    if (status.ok()) status = Output_ParseFormat(invocation, false, &format);
    const InputRules rules = encrypt ? InputRules{"the message", 0, kMaxRsaMessage}
                                     : InputRules{"the ciphertext", 1, kMaxRsaCiphertext};
    if (status.ok()) status = Input_Read(invocation, rules, &input);
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    if (!status.ok()) return status;

    std::uint8_t output[kRsaOutputCapacity];
    std::size_t length = 0;
    int done = 0;
    if (encrypt) {
        std::int32_t outputLength = sizeof output;
        done = Dongle_RsaEncrypt(*device, slot, input.data(), static_cast<std::int16_t>(input.size()), output,
                                 &outputLength);
        length = static_cast<std::size_t>(outputLength);
    } else {
        std::int16_t outputLength = sizeof output;
        done = Dongle_RsaDecrypt(*device, slot, input.data(), static_cast<std::int16_t>(input.size()), output,
                                 &outputLength);
        length = static_cast<std::size_t>(outputLength);
    }
    if (done != 1) {
        return Session_Failed(*device, (encrypt ? "encrypting with " : "decrypting with ") + KeyPairName(number));
    }
    status = Output_Bytes(invocation, format, encrypt ? "ciphertext" : "plaintext", output, length,
                          Json::Object().Set("keyPair", Json::Integer(number)));
    Wipe(output, sizeof output);
    return status;
}

} // namespace

Status Command_Rsa(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"generate", "lock", "unlock", "pubkey", "encrypt", "decrypt"});
    if (!status.ok()) return status;
    const std::string& action = invocation.words[1];
    if (action == "generate") return Generate(invocation);
    status = Args_OperandCount(invocation, 2, 1, 1);
    std::int16_t slot = 0;
    int number = 0;
    if (status.ok()) status = ParseKeyPair(invocation, &slot, &number);
    if (!status.ok()) return status;
    if (action == "lock" || action == "unlock") return Lock(invocation, slot, number, action == "lock");
    if (action == "pubkey") return PublicKey(invocation, slot, number);
    return Crypt(invocation, slot, number, action == "encrypt");
}

} // namespace vorn::cli

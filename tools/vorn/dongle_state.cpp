/*
 * Reads the state of one chosen dongle and picks the dongles that a command over several works on.
 * The first device call reported as failed ends the reading with its status, so the DongleState
 * may then be partly filled. An area or key pair needs its number set before its reader runs. A
 * key pair's blob is also turned into PEM text and a fingerprint, and a blob that cannot be turned
 * fails the whole read.
 */
#include "dongle_state.h"

#include <cstdio>
#include <cstring>

#include "digest.h"
#include "rsa_key_file.h"
#include "text_codec.h"

namespace vorn::cli {

namespace {

constexpr std::size_t kPublicBlobCapacity = 244;

Status ReadArea(const Chosen& chosen, bool withData, AreaState* area) {
    if (const int code = vorn_dev_area_size(chosen.dev, area->number, &area->size); code != 0) {
        return Session_Failed(chosen, code, "reading the size of data area " + std::to_string(area->number));
    }
    // In both cases blank keeps its default of true, so it says something about the contents only
    // after a read.
    if (!withData || area->size == 0) return Status_Ok();
    area->data.assign(area->size, 0);
    // Goes in as the room in the buffer and is compared afterwards as the count read; a different
    // count is a device error.
    std::size_t got = area->size;
    if (const int code = vorn_dev_area_read(chosen.dev, area->number, 0, area->data.data(), &got); code != 0) {
        return Session_Failed(chosen, code, "reading data area " + std::to_string(area->number));
    }
    if (got != area->size) return Status_Device("data area " + std::to_string(area->number) + " ended early");
    for (std::uint8_t byte : area->data) area->blank = area->blank && byte == 0;
    return Status_Ok();
}

Status ReadKeyPair(const Chosen& chosen, KeyPairState* pair) {
    std::uint8_t blob[kPublicBlobCapacity];
    std::size_t length = sizeof blob;
    const int code = vorn_dev_rsa_public_blob(chosen.dev, pair->number, blob, &length);
    // An empty key pair is a normal result, so it must be tested before the general failure check;
    // holdsKey stays false.
    if (code == VORN_ERR_EMPTY) return Status_Ok();
    if (code != 0) return Session_Failed(chosen, code, "reading key pair " + std::to_string(pair->number));
    pair->holdsKey = true;
    pair->publicBlob.assign(blob, blob + length);
    if (!PublicKey_Describe(blob, length, &pair->pem, &pair->fingerprint)) {
        return Status_Device("the public key blob of key pair " + std::to_string(pair->number) + " is not usable");
    }
    return Status_Ok();
}

} // namespace

std::string VersionWord(std::uint16_t word) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
    return text;
}

bool PublicKey_Describe(const std::uint8_t* blob, std::size_t length, std::string* pem, std::string* fingerprint) {
    vorn_rsa_key* key = vorn_rsa_key_new();
    char text[VORN_PUBLIC_KEY_PEM_MAX];
    std::size_t textLength = sizeof text;
    const bool ok = key != nullptr && vorn_rsa_key_from_public_blob(key, blob, length) == 0 &&
                    vorn_rsa_key_public_pem(key, text, &textLength) == 0;
    // Freed before ok is looked at, so that the early return does not leak the key.
    vorn_rsa_key_free(&key);
    if (!ok) return false;
    *pem = std::string(text, strnlen(text, textLength));
    Bytes der;
    std::string error;
    // The fingerprint covers the DER inside the PEM text, not the dongle's own blob, so hashing
    // the DER of that PEM elsewhere gives the same value.
    const Bytes pemBytes(pem->begin(), pem->end());
    if (!Pem_Decode(pemBytes, "PUBLIC KEY", &der, &error)) return false;
    std::uint8_t digest[kSha256Bytes];
    Sha256(der.data(), der.size(), digest);
    *fingerprint = "SHA256:" + Hex_Encode(digest, sizeof digest);
    return true;
}

Status DongleState_Read(const Chosen& chosen, bool withAreaData, DongleState* state) {
    if (const int code = vorn_dev_serial(chosen.dev, &state->serial); code != 0) {
        return Session_Failed(chosen, code, "reading the serial number");
    }
    std::uint8_t gusn[VORN_GUSN_BYTES];
    std::size_t gusnLength = sizeof gusn;
    if (const int code = vorn_dev_gusn(chosen.dev, gusn, &gusnLength); code != 0) {
        return Session_Failed(chosen, code, "reading the GUSN");
    }
    state->gusn = Hex_Encode(gusn, gusnLength);
    state->cardVersion = vorn_dev_card_version(chosen.dev);
    for (int i = 0; i < 2; ++i) {
        // Numbers start at 1: areas[0] describes area 1.
        state->areas[i].number = i + 1;
        Status status = ReadArea(chosen, withAreaData, &state->areas[i]);
        if (!status.ok()) return status;
    }
    for (int i = 0; i < 3; ++i) {
        state->keyPairs[i].number = i + 1;
        Status status = ReadKeyPair(chosen, &state->keyPairs[i]);
        if (!status.ok()) return status;
    }
    return Status_Ok();
}

Status Dongles_Targets(const Invocation& invocation, std::vector<Attached>* targets) {
    Scan scan;
    Status status = Session_Scan(&scan);
    if (!status.ok()) return status;
    for (const Attached& a : scan.usable) {
        // The list is appended to and then tested for being empty, so it must come in empty.
        if (invocation.dongle.empty() || Session_Matches(invocation.dongle, a)) targets->push_back(a);
    }
    if (!targets->empty()) return Status_Ok();
    // None: say why as a command on one dongle would.
    Chosen chosen;
    status = Session_Select(invocation, Access::kRead, &chosen);
    // A selection that succeeds here, say for a dongle plugged in since the scan, still ends as no
    // dongle, because targets is empty.
    return status.ok() ? Status_NoDongle("no attached dongle is " + invocation.dongle) : status;
}

} // namespace vorn::cli

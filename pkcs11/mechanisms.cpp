// Mechanism list and information. Key sizes: bits for RSA, bytes for the
// secret keys, as the standard counts them.
#include "mechanisms.h"

#include <iterator>

namespace vorn::p11 {
namespace {

const MechanismEntry kMechanisms[] = {
    // Decryption on the dongle; encryption on the host with the public key.
    {CKM_RSA_PKCS, {kRsaBits, kRsaBits, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT}},
    // Made on the host by the library's own generation, then written in.
    {CKM_RSA_PKCS_KEY_PAIR_GEN, {kRsaBits, kRsaBits, CKF_GENERATE_KEY_PAIR}},
    {CKM_SHA_1_HMAC, {kHmacKeyBytes, kHmacKeyBytes, CKF_HW | CKF_SIGN | CKF_VERIFY}},
    {CKM_DES3_CBC_PAD, {kTdesKeyBytes, kTdesKeyBytes, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT}},
};

} // namespace

const MechanismEntry* FindMechanism(CK_MECHANISM_TYPE type) {
    for (const MechanismEntry& entry : kMechanisms) {
        if (entry.type == type) return &entry;
    }
    return nullptr;
}

} // namespace vorn::p11

using namespace vorn::p11;

extern "C" CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_RV rv = CheckSlotPresent(slotID);
    if (rv != CKR_OK) return rv;
    const CK_ULONG count = std::size(kMechanisms);
    if (pMechanismList == nullptr) {
        *pulCount = count;
        return CKR_OK;
    }
    if (*pulCount < count) {
        *pulCount = count;
        return CKR_BUFFER_TOO_SMALL;
    }
    for (CK_ULONG i = 0; i < count; ++i) pMechanismList[i] = kMechanisms[i].type;
    *pulCount = count;
    return CKR_OK;
}

extern "C" CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_RV rv = CheckSlotPresent(slotID);
    if (rv != CKR_OK) return rv;
    const MechanismEntry* entry = FindMechanism(type);
    if (entry == nullptr) return CKR_MECHANISM_INVALID;
    *pInfo = entry->info;
    return CKR_OK;
}

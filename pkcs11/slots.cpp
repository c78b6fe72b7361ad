// Slots and tokens: one slot per dongle of the product, found by the
// library's device list and remembered by serial number.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "module.h"

namespace vorn::p11 {

void PadText(CK_UTF8CHAR* field, std::size_t size, const char* text) {
    std::memset(field, ' ', size);
    const std::size_t length = std::strlen(text);
    std::memcpy(field, text, length < size ? length : size);
}

namespace {

Token* TokenBySerial(int32_t serial) {
    for (Token& token : State().tokens) {
        if (token.known && token.serial == serial) return &token;
    }
    for (Token& token : State().tokens) {
        if (!token.known) {
            token = Token{};
            token.known = true;
            token.serial = serial;
            return &token;
        }
    }
    return nullptr;  // more dongles than slots: the rest stay unlisted
}

CK_VERSION CardVersion(uint16_t word) {
    return CK_VERSION{static_cast<CK_BYTE>(word >> 8), static_cast<CK_BYTE>(word & 0xFF)};
}

// The dongle's real-time clock as the token's UTC time, YYYYMMDDhhmmss00.
CK_RV ReadClock(Token& token, CK_CHAR* utcTime) {
    uint8_t answer[VORN_RTC_CAPACITY];
    std::size_t length = sizeof answer;
    if (vorn_get_rtc_time(token.dongle, answer, &length) != 1) return DongleFailure(token);
    if (length < 4) return CKR_DEVICE_ERROR;
    const std::time_t seconds = static_cast<std::time_t>(static_cast<uint32_t>(answer[0]) | (answer[1] << 8) |
                                                         (answer[2] << 16) | (static_cast<uint32_t>(answer[3]) << 24));
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr) return CKR_DEVICE_ERROR;
    char text[32] = {};
    if (std::strftime(text, sizeof text, "%Y%m%d%H%M%S00", &utc) != 16) return CKR_DEVICE_ERROR;
    std::memcpy(utcTime, text, 16);
    return CKR_OK;
}

} // namespace

CK_RV RefreshTokens() {
    ModuleState& state = State();
    bool wasPresent[kMaxTokens];
    for (CK_ULONG i = 0; i < kMaxTokens; ++i) {
        wasPresent[i] = state.tokens[i].present;
        state.tokens[i].present = false;
        state.tokens[i].dongle = nullptr;  // the refresh destroys the old handles
    }
    state.listedOnce = true;
    if (vorn_refresh_list() != 1) return CKR_DEVICE_ERROR;
    const int count = vorn_list_count();
    for (int i = 0; i < count; ++i) {
        vorn_dongle* dongle = vorn_list_dongle(i);
        vorn_dongle_facts facts{};
        int32_t serial = 0;
        if (dongle == nullptr || vorn_dongle_describe(dongle, &facts) != 1) continue;
        if (vorn_get_serial_no(dongle, &serial) != 1) continue;  // not usable now
        Token* token = TokenBySerial(serial);
        if (token == nullptr || token->present) continue;  // no slot left, or a twin serial
        const auto index = static_cast<std::size_t>(token - state.tokens);
        if (!wasPresent[index]) {
            ++token->generation;
            token->loggedIn = false;
        }
        token->present = true;
        token->dongle = dongle;
        token->cardVersion = facts.card_version;
        token->kind = facts.kind;
    }
    return CKR_OK;
}

CK_RV TokenOfSlot(CK_SLOT_ID slot, Token** token) {
    if (slot >= kMaxTokens || !State().tokens[slot].known) return CKR_SLOT_ID_INVALID;
    if (!State().tokens[slot].present) return CKR_TOKEN_NOT_PRESENT;
    *token = &State().tokens[slot];
    return CKR_OK;
}

void MarkRemoved(Token& token) {
    token.present = false;
    token.dongle = nullptr;
    token.loggedIn = false;
}

void ForgetDongles() { vorn_clear_list(); }

} // namespace vorn::p11

using namespace vorn::p11;

extern "C" CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    // The sizing call looks for dongles; the call that fills the list reports
    // what that found, so the two agree.
    if (pSlotList == nullptr || !State().listedOnce) {
        const CK_RV rv = RefreshTokens();
        if (rv != CKR_OK) return rv;
    }
    CK_ULONG count = 0;
    for (CK_ULONG slot = 0; slot < kMaxTokens; ++slot) {
        const Token& token = State().tokens[slot];
        if (!token.known || (tokenPresent && !token.present)) continue;
        if (pSlotList != nullptr && count < *pulCount) pSlotList[count] = slot;
        ++count;
    }
    const bool fits = pSlotList == nullptr || count <= *pulCount;
    *pulCount = count;
    return fits ? CKR_OK : CKR_BUFFER_TOO_SMALL;
}

extern "C" CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    if (slotID >= kMaxTokens || !State().tokens[slotID].known) return CKR_SLOT_ID_INVALID;
    const Token& token = State().tokens[slotID];
    *pInfo = CK_SLOT_INFO{};
    char text[64];
    std::snprintf(text, sizeof text, "Vorn dongle (%s)", token.kind == VORN_KIND_DRIVER ? "driver" : "HID");
    PadText(pInfo->slotDescription, sizeof pInfo->slotDescription, text);
    PadText(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Vorn");
    pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (token.present ? CKF_TOKEN_PRESENT : 0);
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = CardVersion(token.cardVersion);
    return CKR_OK;
}

extern "C" CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    Token* token = nullptr;
    CK_RV rv = TokenOfSlot(slotID, &token);
    if (rv != CKR_OK) return rv;
    CK_CHAR utcTime[16] = {};
    rv = ReadClock(*token, utcTime);
    if (rv != CKR_OK) return rv;
    *pInfo = CK_TOKEN_INFO{};
    char text[40];
    std::snprintf(text, sizeof text, "Vorn %ld", static_cast<long>(token->serial));
    PadText(pInfo->label, sizeof pInfo->label, text);
    PadText(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Vorn");
    PadText(pInfo->model, sizeof pInfo->model, "Vorn dongle");
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(token->serial));
    PadText(pInfo->serialNumber, sizeof pInfo->serialNumber, text);
    // No PIN of its own: the access code is the library's build setting, so
    // nothing here needs a login (CKF_LOGIN_REQUIRED stays off).
    pInfo->flags = CKF_TOKEN_INITIALIZED | CKF_CLOCK_ON_TOKEN;
    pInfo->ulMaxSessionCount = kMaxSessions;
    pInfo->ulSessionCount = SessionCount(slotID, false);
    pInfo->ulMaxRwSessionCount = kMaxSessions;
    pInfo->ulRwSessionCount = SessionCount(slotID, true);
    pInfo->ulMaxPinLen = 0;
    pInfo->ulMinPinLen = 0;
    pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = CardVersion(token->cardVersion);
    std::memcpy(pInfo->utcTime, utcTime, sizeof pInfo->utcTime);
    return CKR_OK;
}

extern "C" CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pSlot == nullptr || pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
    ModuleCall call;
    return call.rv != CKR_OK ? call.rv : CKR_FUNCTION_NOT_SUPPORTED;
}

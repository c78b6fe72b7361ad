// Slots and tokens: one slot per dongle of the product, found by a scan and
// remembered by serial number, and the slot events of plugging and
// unplugging.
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

std::mutex g_scan;  // one scan at a time; held outside the table lock
constexpr int kEventPollMilliseconds = 1000;

CK_VERSION CardVersion(uint16_t word) {
    return CK_VERSION{static_cast<CK_BYTE>(word >> 8), static_cast<CK_BYTE>(word & 0xFF)};
}

// The token of a dongle, made when it is new; under the table lock. A
// dongle is known by its serial number; one whose card shows none before a
// login, by its place.
std::shared_ptr<Token> TokenOf(const DeviceFacts& facts) {
    for (const std::shared_ptr<Token>& token : Tokens()) {
        if (facts.serialKnown ? token->serialKnown && token->serial == facts.serial : token->path == facts.path) {
            return token;
        }
    }
    auto token = std::make_shared<Token>();
    token->slot = Tokens().size();
    token->serial = facts.serial;
    token->serialKnown = facts.serialKnown;
    Tokens().push_back(token);
    return token;
}

// A present token whose dongle the scan did not read: still there when its
// device is listed but could not answer now (busy, stopped), else gone.
bool StillListed(const Token& token, const std::vector<DeviceFacts>& found) {
    for (const DeviceFacts& facts : found) {
        if (!facts.usable && facts.path == token.path) return true;
    }
    return false;
}

// The dongle's real-time clock as the token's UTC time, YYYYMMDDhhmmss00.
CK_RV ReadClock(Token& token, CK_CHAR* utcTime) {
    uint32_t seconds = 0;
    const CK_RV rv = Device_Clock(*token.device, &seconds);
    if (rv != CKR_OK) return rv;
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&time, &utc) == nullptr) return CKR_DEVICE_ERROR;
    char text[32] = {};
    if (std::strftime(text, sizeof text, "%Y%m%d%H%M%S00", &utc) != 16) return CKR_DEVICE_ERROR;
    std::memcpy(utcTime, text, 16);
    return CKR_OK;
}

// The first slot with an event, cleared; false when none has one.
bool TakeEvent(CK_SLOT_ID* slot) {
    for (const std::shared_ptr<Token>& token : Tokens()) {
        if (!token->eventPending) continue;
        token->eventPending = false;
        *slot = token->slot;
        return true;
    }
    return false;
}

} // namespace

CK_RV RefreshTokens() {
    std::lock_guard<std::mutex> scan(g_scan);
    std::vector<DeviceFacts> found;
    const CK_RV rv = Device_Scan(&found);
    if (rv != CKR_OK) return rv;
    std::lock_guard<std::mutex> guard(TableLock());
    if (!Initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const bool first = !Scanned();
    Scanned() = true;
    std::vector<bool> seen;
    bool changed = false;
    for (const DeviceFacts& facts : found) {
        if (!facts.usable) continue;
        const std::shared_ptr<Token> token = TokenOf(facts);
        if (seen.size() <= token->slot) seen.resize(token->slot + 1, false);
        if (seen[token->slot]) continue;  // a twin serial number: the first one counts
        seen[token->slot] = true;
        if (token->present && token->path == facts.path) continue;
        // Back again, or moved to another place: sessions opened before see
        // the dongle removed.
        token->present = true;
        token->path = facts.path;
        token->hid = facts.hid;
        token->cardVersion = facts.cardVersion;
        ++token->generation;
        if (!first) token->eventPending = changed = true;
    }
    for (const std::shared_ptr<Token>& token : Tokens()) {
        const bool wasSeen = token->slot < seen.size() && seen[token->slot];
        if (!token->present || wasSeen || StillListed(*token, found)) continue;
        token->present = false;
        token->eventPending = changed = true;
    }
    if (changed) NotifySlotWaiters();
    return CKR_OK;
}

} // namespace vorn::p11

using namespace vorn::p11;

extern "C" CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    // The sizing call looks for dongles; the call that fills the list reports
    // what that found, so the two agree.
    bool scanned = false;
    {
        std::lock_guard<std::mutex> guard(TableLock());
        scanned = Scanned();
    }
    if (pSlotList == nullptr || !scanned) {
        const CK_RV rv = RefreshTokens();
        if (rv != CKR_OK) return rv;
    }
    std::lock_guard<std::mutex> guard(TableLock());
    CK_ULONG count = 0;
    for (const std::shared_ptr<Token>& token : Tokens()) {
        if (tokenPresent && !token->present) continue;
        if (pSlotList != nullptr && count < *pulCount) pSlotList[count] = token->slot;
        ++count;
    }
    const bool fits = pSlotList == nullptr || count <= *pulCount;
    *pulCount = count;
    return fits ? CKR_OK : CKR_BUFFER_TOO_SMALL;
}

extern "C" CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> guard(TableLock());
    const std::shared_ptr<Token> token = TokenAt(slotID);
    if (!token) return CKR_SLOT_ID_INVALID;
    *pInfo = CK_SLOT_INFO{};
    char text[64];
    std::snprintf(text, sizeof text, "Vorn dongle (%s)", token->hid ? "HID" : "driver");
    PadText(pInfo->slotDescription, sizeof pInfo->slotDescription, text);
    PadText(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Vorn");
    pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (token->present ? CKF_TOKEN_PRESENT : 0);
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = CardVersion(token->cardVersion);
    return CKR_OK;
}

extern "C" CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    TokenCall call;
    CK_RV rv = EnterSlot(slotID, true, &call);
    if (rv != CKR_OK) return rv;
    Token& token = *call.token;
    CK_CHAR utcTime[16] = {};
    rv = ReadClock(token, utcTime);
    // Before a login the card shows nothing, its clock included.
    const bool clock = rv == CKR_OK;
    if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN) return rv;
    CK_ULONG sessions = 0;
    CK_ULONG rwSessions = 0;
    for (const auto& entry : token.sessions) {
        ++sessions;
        if ((entry.second.flags & CKF_RW_SESSION) != 0) ++rwSessions;
    }
    uint16_t cardVersion = 0;
    {
        std::lock_guard<std::mutex> guard(TableLock());
        cardVersion = token.cardVersion;
    }
    *pInfo = CK_TOKEN_INFO{};
    char text[40];
    // A card that shows nothing before the login shows its serial after it.
    std::snprintf(text, sizeof text, "Vorn %lu", static_cast<unsigned long>(token.serial));
    PadText(pInfo->label, sizeof pInfo->label, token.serialKnown ? text : "Vorn dongle");
    PadText(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Vorn");
    PadText(pInfo->model, sizeof pInfo->model, "Vorn dongle");
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(token.serial));
    PadText(pInfo->serialNumber, sizeof pInfo->serialNumber, token.serialKnown ? text : "");
    // The user PIN is the dongle's access code, set when the dongle was made.
    // With the code in the settings profile the card session is verified
    // already and no login is needed; without it the token asks for one.
    pInfo->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | (clock ? CKF_CLOCK_ON_TOKEN : 0) |
                   (Device_ProfileHasAccessCode() ? 0 : CKF_LOGIN_REQUIRED);
    pInfo->ulMaxSessionCount = kMaxSessionsPerToken;
    pInfo->ulSessionCount = sessions;
    pInfo->ulMaxRwSessionCount = kMaxSessionsPerToken;
    pInfo->ulRwSessionCount = rwSessions;
    pInfo->ulMaxPinLen = kAccessCodeBytes;
    pInfo->ulMinPinLen = kAccessCodeBytes;
    pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = CardVersion(cardVersion);
    if (clock) std::memcpy(pInfo->utcTime, utcTime, sizeof pInfo->utcTime);
    return CKR_OK;
}

// Scans for a change: at once with CKF_DONT_BLOCK, else once a second until
// a dongle comes or goes, or C_Finalize ends the wait.
extern "C" CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (pSlot == nullptr || pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(TableLock());
            if (!Initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (TakeEvent(pSlot)) return CKR_OK;
        }
        const CK_RV rv = RefreshTokens();
        std::unique_lock<std::mutex> table(TableLock());
        if (!Initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (TakeEvent(pSlot)) return CKR_OK;
        if ((flags & CKF_DONT_BLOCK) != 0) return rv == CKR_OK ? CKR_NO_EVENT : rv;
        WaitForSlotChange(table, kEventPollMilliseconds);
        if (!Initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
}

extern "C" CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
    ModuleCall module;
    return module.rv != CKR_OK ? module.rv : CKR_FUNCTION_NOT_SUPPORTED;
}

// A session of the whole client stack with one dongle: discovery, card
// enumeration, a card session, then a sequence of card-layer and dongle-API
// operations, each with its arguments, chosen by a source of bytes. The fuzz
// target takes the choices from its input; the corpus recorder plays scripted
// choices against the simulator and writes them down.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::fuzz {

class ChoiceSource {
public:
    virtual ~ChoiceSource() = default;
    virtual bool More() const = 0;
    // The byte that selects the next operation.
    virtual std::uint8_t OpByte() = 0;
    // A byte of an operation's arguments.
    virtual std::uint8_t Byte() = 0;
    // What the session is about to hand the stack as a secret: the access
    // code, a key, a lock code, data for an area or a file, a plaintext, a
    // private key piece. A source may check that no trace line shows it.
    virtual void Secret(const std::uint8_t* bytes, std::size_t size) {
        (void)bytes;
        (void)size;
    }
};

// The operations a choice byte selects (modulo their count).
enum class SessionOp : std::uint8_t {
    kCardControl,
    kFileControl,
    kExecute,
    kGetData,
    kVerify,
    kTransmit,
    kCardReopen,
    kEnumerate,
    kDongleOpenClose,
    kLogin,
    kGusn,
    kLed,
    kRtc,
    kMemSize,
    kTimer,
    kSerial,
    kWriteMemory,
    kReadMemory,
    kLockMemory,
    kFields,
    kTea,
    kHmac,
    kTdes,
    kGenerateRsa,
    kWriteRsa,
    kLockRsa,
    kRsaPublicKey,
    kRsaEncrypt,
    kRsaDecrypt,
    kRefreshList,
    kUseFirstDevice,
    kClearList,
    kNewDevice,
    kCount
};

// An operation byte of this value ends the session before the input does.
inline constexpr std::uint8_t kEndOfSession = 0xFF;

// Runs one session to its end and closes everything it opened.
void DeviceSession_Run(ChoiceSource& choices);

} // namespace vorn::fuzz

/*
 * Holds the trace name and the secrecy flags of the card program commands and finds a row by its
 * command code. The request and answer tracing around CallApplet takes a row from here and uses
 * its flags to decide whether the data bytes are masked. The table is constant, so lookups change
 * nothing and need no set-up or call order.
 */
#include "dongle/applet_commands.h"

#include "card/card_trace.h"

namespace vorn {

namespace {

// Keys, lock codes, private key pieces, plaintexts and the contents of the
// data areas are secret; so is what a decryption gives back.
constexpr AppletCommandEntry kAppletCommands[] = {
    {AppletCommand::TeaEncrypt, "TeaEncrypt", kSecretSent},
    {AppletCommand::TeaDecrypt, "TeaDecrypt", kSecretReceived},
    {AppletCommand::TeaWriteKey, "TeaWriteKey", kSecretSent},
    {AppletCommand::WriteTdesKey, "WriteTdesKey", kSecretSent},
    {AppletCommand::TdesEncrypt, "TdesEncrypt", kSecretSent},
    {AppletCommand::TdesDecrypt, "TdesDecrypt", kSecretReceived},
    {AppletCommand::HmacSha1, "HmacSha1", kSecretSent},
    {AppletCommand::WriteHmacKey, "WriteHmacKey", kSecretSent},
    {AppletCommand::SetTimer, "SetTimer", kSecretNone},
    {AppletCommand::GetTimer, "GetTimer", kSecretNone},
    {AppletCommand::StartTimer, "StartTimer", kSecretNone},
    {AppletCommand::StopTimer, "StopTimer", kSecretNone},
    {AppletCommand::GetRsaPublicKey, "GetRsaPublicKey", kSecretNone},
    {AppletCommand::RsaDecrypt, "RsaDecrypt", kSecretReceived},
    {AppletCommand::WriteArea1, "WriteArea1", kSecretSent},
    {AppletCommand::ReadArea1, "ReadArea1", kSecretReceived},
    {AppletCommand::WriteArea2, "WriteArea2", kSecretSent},
    {AppletCommand::ReadArea2, "ReadArea2", kSecretReceived},
    {AppletCommand::GetArea2Size, "GetArea2Size", kSecretNone},
    {AppletCommand::LockArea2, "LockArea2", kSecretSent},
    {AppletCommand::UnlockArea2, "UnlockArea2", kSecretSent},
    {AppletCommand::GetArea1Size, "GetArea1Size", kSecretNone},
    {AppletCommand::GetSerialNo, "GetSerialNo", kSecretNone},
    {AppletCommand::GetRtcTime, "GetRtcTime", kSecretNone},
    {AppletCommand::WriteRsaPrivateKey, "WriteRsaPrivateKey", kSecretSent},
    {AppletCommand::WriteRsaPublicKey, "WriteRsaPublicKey", kSecretNone},
    {AppletCommand::LockRsaKeyPair, "LockRsaKeyPair", kSecretSent},
    {AppletCommand::UnlockRsaKeyPair, "UnlockRsaKeyPair", kSecretSent},
    {AppletCommand::LockArea1, "LockArea1", kSecretSent},
    {AppletCommand::UnlockArea1, "UnlockArea1", kSecretSent},
};

// Code 0 belongs to no command, so this row cannot be confused with a table row. Because it marks
// both directions secret, a command added to the enum but not to the table is traced under a
// neutral name with its data masked.
constexpr AppletCommandEntry kUnknownCommand{AppletCommand{0}, "command", kSecretBoth};

} // namespace

// Scans the table from the top and returns a reference to static storage, so the result stays
// valid and needs no null check. Code 70 finds the GetArea1Size row; code 4 has no row and yields
// kUnknownCommand.
const AppletCommandEntry& AppletCommand_Entry(AppletCommand command) {
    for (const AppletCommandEntry& row : kAppletCommands) {
        if (row.command == command) return row;
    }
    return kUnknownCommand;
}

// The count is written unconditionally, so it must not be null. The fallback row is outside the
// array and is not counted.
const AppletCommandEntry* AppletCommand_Table(std::size_t* count) {
    *count = sizeof kAppletCommands / sizeof kAppletCommands[0];
    return kAppletCommands;
}

} // namespace vorn

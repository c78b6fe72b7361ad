#include "card/card_command_table.h"

#include "card/card_trace.h"

namespace vorn {

namespace {

// File contents are secret: they are key images, the product name and what
// the programs keep. Command 3A's data are not known to be harmless. An
// unnamed APDU may be anything, its answer too.
constexpr CardCommandEntry kCardCommands[] = {
    {CardCommand::kUnnamed, "command", 0x00, 0x00, false, kSecretBoth},
    {CardCommand::kSelect, "SELECT", 0x00, 0xA4, false, kSecretNone},
    {CardCommand::kVerify, "VERIFY", 0x00, 0x20, false, kSecretSent},
    {CardCommand::kGetData, "GET DATA", 0x80, 0xCA, true, kSecretNone},
    {CardCommand::kExecute, "EXECUTE", 0x80, 0x32, false, kSecretBoth},
    {CardCommand::kCreateFile, "CREATE FILE", 0x80, 0xE0, false, kSecretNone},
    {CardCommand::kLinkKeyFiles, "LINK KEY FILES", 0x80, 0xCE, false, kSecretNone},
    {CardCommand::kUpdateBinary, "UPDATE BINARY", 0x00, 0xD6, false, kSecretSent},
    {CardCommand::kWriteFile, "WRITE", 0x80, 0x34, false, kSecretSent},
    {CardCommand::kCommand3A, "COMMAND 3A", 0x80, 0x3A, false, kSecretSent},
};

constexpr std::size_t kRows = sizeof kCardCommands / sizeof kCardCommands[0];

// The rows are in the order of the enumeration: a command is its index.
constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < kRows; ++i) {
        if (static_cast<std::size_t>(kCardCommands[i].command) != i) return false;
    }
    return true;
}
static_assert(RowsInOrder());

} // namespace

const CardCommandEntry& CardCommand_Entry(CardCommand command) {
    const auto index = static_cast<std::size_t>(command);
    return index < kRows ? kCardCommands[index] : kCardCommands[0];
}

const CardCommandEntry* CardCommand_Table(std::size_t* count) {
    *count = kRows;
    return kCardCommands;
}

} // namespace vorn

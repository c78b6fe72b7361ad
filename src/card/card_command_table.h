// The card commands the card layer sends, one row each: the name the trace
// shows, CLA and INS, what P3 means and which of the command's data are
// secret. Each place that sends an APDU names its row; the trace of the
// exchange is made from the row, never by reading the APDU's data back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

enum class CardCommand : std::uint8_t {
    kUnnamed,      // an APDU handed to Card_Transmit or Card_Command as bytes
    kSelect,       // SELECT of the master file, a directory or an elementary file
    kVerify,       // VERIFY of the access code or the triple key
    kGetData,      // GET DATA: state, verified state, GUSN, clock and the other items
    kExecute,      // EXECUTE of a card program (its request and answer are the program's)
    kCreateFile,   // file creation: file ID, access bytes, size
    kLinkKeyFiles, // links a public and a private key file
    kUpdateBinary, // writes a chunk of the selected file
    kWriteFile,    // writes a chunk of a type-11 file
    kCommand3A,    // command 3A in its four forms
};

struct CardCommandEntry {
    CardCommand command;
    const char* name;
    std::uint8_t cla;
    std::uint8_t ins;
    bool p3IsLe;        // P3 is the expected response length, not the number of data bytes
    std::uint8_t secret; // kSecretSent, kSecretReceived (card/card_trace.h)
};

// The row of a command.
const CardCommandEntry& CardCommand_Entry(CardCommand command);

// Every row, for tests over the table.
const CardCommandEntry* CardCommand_Table(std::size_t* count);

} // namespace vorn

// The commands of the card programs, one row each: the name the trace shows
// and which of the command's data are secret (the request's, the answer's or
// both). The request access value is secret in every request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dongle/applet.h"

namespace vorn {

struct AppletCommandEntry {
    AppletCommand command;
    const char* name;
    std::uint8_t secret; // kSecretSent: the request's data; kSecretReceived: the answer's
};

// The row of a command; a code without a row gets one that keeps both ways secret.
const AppletCommandEntry& AppletCommand_Entry(AppletCommand command);

// Every row, for tests over the table.
const AppletCommandEntry* AppletCommand_Table(std::size_t* count);

} // namespace vorn

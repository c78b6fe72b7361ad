// What both pages' command dispatchers share: which commands rebuild the
// device list around them, and the check for a connected dongle.
#pragma once

#include "pages/page_view.h"

namespace vorn {

inline constexpr char kConnectDongleText[] = "Vornを接続してください";

// False for the LED button (1001) and the platform's OK and cancel (1, 2);
// true for every other ID.
bool NeedsFreshList(int id);

// The command ID is the low 16 bits of a command.
inline int CommandId(int command) { return command & 0xFFFF; }

// Rebuilds the device list, a second time when it came back empty, and
// returns its count, or the list's lastError when the second refresh failed.
int RefreshListForCommand();

// Rebuilds the list for a command. When no dongle is there, asks for one,
// clears the list and returns false: the command ends.
bool RefreshOrAskForDongle(PageView& view);

} // namespace vorn

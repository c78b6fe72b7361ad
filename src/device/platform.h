// The platform table in force for the device layer and every layer above it:
// the table of the system built for (platform/platform_ops.h) unless a
// program or a test installed another one.
#pragma once

#include "platform/platform_ops.h"

namespace vorn {

// The table in force. Defaults to the table of the system built for.
const PlatformOps& Platform();

// Installs a table process-wide (nullptr restores the system's table). Returns the
// previous one. The table must outlive its installation.
const PlatformOps* Platform_Install(const PlatformOps* ops);

// The table of the system built for: Linux or Windows.
const PlatformOps& SystemPlatform();

} // namespace vorn

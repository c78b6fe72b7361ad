// The dongle API: everything an application needs to find the product's
// dongles and use their services. Include this one header.
//
// Result convention: operations return 1 on success and 0 on failure, with a
// negative API code (see ErrorMap_Lookup) in the device's lastError (or the
// list's, for Dongle_RefreshList). Dongle_Login returns 0 or the code.
// Everything runs synchronously on the caller's thread; use the API from one
// thread. Processes share a dongle safely: each exchange holds the device's
// machine-wide lock.
#pragma once

#include "dongle/applet.h"
#include "dongle/area_ops.h"
#include "dongle/device_list.h"
#include "dongle/device_ops.h"
#include "dongle/dongle_device.h"
#include "dongle/error_map.h"
#include "dongle/hmac_tdes_ops.h"
#include "dongle/rsa_ops.h"

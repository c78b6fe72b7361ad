#include "dongle/vorn_dongle.h"

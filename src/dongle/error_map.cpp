#include "dongle/error_map.h"

namespace vorn {

// Row order matters only for readers: each (kind, code) pair occurs once.
const ErrorMapEntry ErrorMap[kErrorMapSize] = {
    {1, 0x3, -1},
    {1, 0x4, -1},
    {0, 0x82, -2},
    {0, 0x85, -4},
    {1, 0x14, -7},
    {1, 0x6A81, -7},
    {0, 0x84, -9},
    {0, 0x40, -10},
    {1, 0x12, -25},
    {1, 0x1, -50},
    {1, 0x2, -51},
    {1, 0x5, -52},
    {1, 0x6, -53},
    {1, 0x11, -54},
    {1, 0x13, -55},
    {1, 0x20, -56},
    {1, 0x21, -57},
    {1, 0x201, -58},
    {1, 0x202, -59},
    {1, 0x203, -60},
    {1, 0x204, -61},
    {1, 0x6A82, -62},
    {1, 0x6982, -63},
    {1, 0x6901, -64},
    {1, 0x6A80, -65},
    {1, 0x6A84, -66},
    {1, 0x6B00, -67},
    {1, 0x6983, -68},
    {1, 0x6981, -69},
    {1, 0x9403, -70},
    {1, 0x6985, -71},
    {1, 0x9303, -72},
    {1, 0x6700, -73},
    {1, 0x10000, -74},
    {1, 0x20000, -75},
    {1, 0x40000, -76},
    {1, 0x80000, -77},
    {1, 0x100000, -78},
    {1, 0x200000, -79},
    {1, -1, -80},
    {0, 0x02, -200},
    {0, 0x03, -201},
    {0, 0x04, -202},
    {0, 0x05, -203},
    {0, 0x11, -204},
    {0, 0x12, -205},
    {0, 0x13, -206},
    {0, 0x14, -207},
    {0, 0x15, -208},
    {0, 0x16, -209},
    {0, 0x17, -210},
    {0, 0x21, -211},
    {0, 0x22, -212},
    {0, 0x23, -213},
    {0, 0x24, -214},
    {0, 0x25, -215},
    {0, 0x26, -216},
    {0, 0x30, -217},
    {0, 0x31, -218},
    {0, 0x41, -220},
    {0, 0x81, -221},
    {0, 0x83, -222},
    {2, 0x400, -300},
    {2, 0x401, -301},
    {2, 0x402, -302},
    {2, 0x403, -303},
    {2, 0x404, -304},
    {2, 0x405, -305},
    {2, 0x406, -306},
    {2, 0x407, -307},
    {2, 0x408, -308},
    {2, 0x409, -309},
    {2, 0x40A, -310},
    {2, 0x40B, -311},
    {2, 0x40C, -312},
    {2, 0x40D, -313},
    {2, 0x40E, -314},
    {2, 0x40F, -315},
};

std::int16_t ErrorMap_Lookup(std::int32_t kind, std::int32_t internalCode) {
    for (const ErrorMapEntry& entry : ErrorMap) {
        if (entry.kind == kind && entry.internalCode == internalCode) return entry.apiCode;
    }
    switch (kind) {
    case kErrorKindApplet: return kApiErrAppletDefault;
    case kErrorKindCrypto: return kApiErrCryptoDefault;
    default: return kApiErrCardDefault;
    }
}

} // namespace vorn

// The mechanisms the dongle has, and what each may do.
#pragma once

#include "module.h"

namespace vorn::p11 {

struct MechanismEntry {
    CK_MECHANISM_TYPE type;
    CK_MECHANISM_INFO info;
};

// nullptr for a mechanism the token does not have.
const MechanismEntry* FindMechanism(CK_MECHANISM_TYPE type);

} // namespace vorn::p11

// Machine information of the utility library.
#pragma once

#include <string>

#include "utilkit/api.h"

namespace Utilkit::minfo {

// The machine id text: 32 lowercase hex digits, the same on every call and in every process of
// this machine. Derived from the system's machine id with a key of this application, so the
// system id itself never leaves the machine.
UTILKIT_API std::string GetGlobalMid();
// Tests: an empty text removes the override.
UTILKIT_API void SetGlobalMidOverride(const std::string& mid);

}  // namespace Utilkit::minfo

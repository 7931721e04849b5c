// The derivation of the machine id text, inside the utility library and its tests.
#pragma once

#include <string>
#include <string_view>

namespace Utilkit::minfo {

// 32 lowercase hex digits derived from the system's machine id and this application's key.
std::string deriveGlobalMid(std::string_view systemMachineId);

}  // namespace Utilkit::minfo

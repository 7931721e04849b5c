// SHA-256, for ids derived from machine data.
#pragma once

#include <string>
#include <string_view>

namespace Utilkit {

// Lowercase hex digest (64 digits).
std::string sha256Hex(std::string_view data);

}  // namespace Utilkit

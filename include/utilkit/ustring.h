// Text helpers of the utility library.
#pragma once

#include <cstdint>
#include <string>

#include "utilkit/api.h"

namespace Utilkit::ustring {

// The number a uid text stands for: its leading decimal digits ("1234" and the user key
// "1234_@U" both give 1234). 0 when the text does not start with a digit or the number does not
// fit in 32 bits.
UTILKIT_API uint32_t StringUid2DigitalUid(const std::u16string& text);
UTILKIT_API uint32_t StringUid2DigitalUid(const char16_t* text);

}  // namespace Utilkit::ustring

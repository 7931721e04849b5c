#include "lists/gaming_info.h"

#include "frame/text_helpers.h"
#include "packing/byte_order.h"
#include "session/channel_keys.h"

namespace protocol::session {

namespace {

uint32_t decimalOf(const std::u16string& text) {
  const std::string bytes = WStringToString(text, kCodePageUtf8);
  return parseDecimal(bytes.data(), bytes.size());
}

}  // namespace

OwnIcons ownIconsOf(uint32_t lowItemNumber, uint32_t highItemNumber, const std::u16string& low,
                    const std::u16string& high) {
  OwnIcons icons;
  icons.kind0 = lowItemNumber | highItemNumber << kHighIconShift;
  icons.kind1 = decimalOf(low) | decimalOf(high) << kHighIconShift | kKind1IconBits;
  return icons;
}

std::string packGamingInfo(const OwnIcons& icons) {
  if (icons.empty())
    return {};
  std::string out(2 * sizeof(uint32_t), '\0');
  sox::storeLe32(out.data(), icons.kind0);
  sox::storeLe32(out.data() + sizeof(uint32_t), icons.kind1);
  return out;
}

}  // namespace protocol::session

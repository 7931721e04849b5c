#include "host/media_listener.h"

#include "platform/os/text.h"

namespace sessionhost {

void MediaListener::onText(const std::u16string& senderKey, const std::u16string& placeKey,
                           const protocol::session::TextChat& text) {
  JsonObject fields;
  fields.add("channel", sidText_)
      .add("senderKey", senderKey)
      .add("placeKey", placeKey)
      .add("text", text.text)
      .add("font", text.fontName)
      .add("formatA", text.formatA)
      .add("formatB", text.formatB)
      .add("formatC", text.formatC)
      .add("extra", text.extra);
  log_.record("onText", std::nullopt,
              "channel " + sidText_ + ": " + os::wideToUtf8(senderKey) + " to " +
                  os::wideToUtf8(placeKey) + ": " + os::wideToUtf8(text.text),
              fields);
}

}  // namespace sessionhost

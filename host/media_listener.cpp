/*
 * Counts and logs the media callbacks that need more than a counter: each bumps its slot in calls,
 * then passes log_ a record that carries the channel's sid.
 */
#include "host/media_listener.h"

#include "platform/os/text.h"

namespace sessionhost {

void MediaListener::onText(const std::u16string& senderKey, const std::u16string& placeKey,
                           const protocol::session::TextChat& text) {
  ++calls[0];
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
  // The keys and the text are UTF-16, so the shown line converts them while the fields take them
  // as they are.
  log_.record("onText", std::nullopt,
              "channel " + sidText_ + ": " + os::wideToUtf8(senderKey) + " to " +
                  os::wideToUtf8(placeKey) + ": " + os::wideToUtf8(text.text),
              fields);
}

void MediaListener::onResendRequested(uint32_t uid) {
  // Slots follow the header's order of callbacks, so 1 and 2 belong to the voice callbacks there.
  ++calls[3];
  log_.record("resendRequested", uid, "", JsonObject().add("channel", sidText_).add("uid", uid));
}

void MediaListener::onResendSent(uint32_t uid) {
  ++calls[6];
  log_.record("resendSent", uid, "", JsonObject().add("channel", sidText_).add("uid", uid));
}

}  // namespace sessionhost

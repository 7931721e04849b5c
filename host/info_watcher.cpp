/*
 * Reports a channel view's two notices to the event log and formats the view's contents as text
 * lines. Both notices carry the joined channel and the described one, but only the failure has a
 * code, so a history search can ask for one resCode. describeInfo reads the view afresh at each
 * call and stores nothing.
 */
#include "host/info_watcher.h"

#include "platform/os/text.h"

namespace sessionhost {

namespace {

std::string quoted(const std::u16string& text) {
  return JsonObject::quote(os::wideToUtf8(text));
}

}  // namespace

void InfoWatcher::onInfoChanged() {
  log_.record("onInfoChanged", std::nullopt,
              "channel " + sidText_ + ": information of " + std::to_string(channelId_) + " changed",
              JsonObject().add("channel", sidText_).add("info", channelId_));
}

void InfoWatcher::onInfoOpFailed(int32_t resCode) {
  log_.record(
      "onInfoOpFailed", resCode,
      "channel " + sidText_ + ": a member-role change in " + std::to_string(channelId_) +
          " failed, resCode " + std::to_string(resCode),
      JsonObject().add("channel", sidText_).add("info", channelId_).add("resCode", resCode));
}

std::vector<std::string> describeInfo(protocol::session::ISessionInfo& info, uint32_t channelId) {
  const std::string head = "info: " + std::to_string(channelId) + " ";
  std::vector<std::string> lines;
  lines.push_back(head + "name " + quoted(info.getName()) + ", sid " + quoted(info.getSid()) +
                  ", display sid " + quoted(info.getDisplaySid()) + ", parent " +
                  quoted(info.getProp262()) + ", mic mode " +
                  std::to_string(info.getMicQueueMode()));
  lines.push_back(head + "bulletin " + quoted(info.getBulletin()));
  const auto managers = info.getManagers();
  std::string list;
  // The text built so far doubles as the test for the first entry, which gets no comma; with no
  // managers the line ends after "0 managers".
  for (const auto& m : managers)
    list += (list.empty() ? "" : ", ") + os::wideToUtf8(m.uidText) + " " + quoted(m.nick) +
            " (role " + std::to_string(m.role) + ")";
  lines.push_back(head + std::to_string(managers.size()) + " managers" +
                  (list.empty() ? std::string() : ": " + list));
  return lines;
}

}  // namespace sessionhost

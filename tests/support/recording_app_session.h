// A session for the app manager's tests: it records every packet the manager sends and every
// notice it gives, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/text_helpers.h"
#include "packing/pack.h"
#include "session/app_session.h"

namespace test {

// Each call is written down in two forms: packets go to `sent` as a uri and a marshalled body, and
// notices go to `notices` as short text lines. A test drives the manager, compares those lines in
// order, and turns to `added`, `addResults` or `delResults` when the full record matters. Packets
// and notices sit in separate vectors, so the order between a packet and a notice is not kept.
// Nothing here takes a lock.
class RecordingAppSession : public protocol::session::IAppSession {
 public:
  struct Sent {
    uint32_t uri;
    std::string body;

    // The body decoded as packet P.
    template <class P>
    P as() const {
      // Reads from the first byte of `body`, since `send` stores the marshalled packet with no
      // header before it; P has to be the type that was sent under `uri`.
      P packet;
      sox::Unpack up(body.data(), body.size());
      packet.unmarshal(up);
      return packet;
    }
  };

  RecordingAppSession(uint32_t sid, uint32_t uid) : sid_(sid), uid_(uid) {}

  uint32_t getSid() const override { return sid_; }
  uint32_t getUid() const override { return uid_; }
  bool send(uint32_t uri, const sox::Marshallable& packet) override {
    // Recorded before the result is returned, so a test that sets `sendResult` to false still sees
    // the attempted packet.
    sent.push_back({uri, packet.packToString()});
    return sendResult;
  }

  // Notices as "<slot> <arguments>"; the records themselves are kept beside.
  void notifyAppAdded(const protocol::session::AppInfo& app) override {
    added.push_back(app);
    notices.push_back("32 " + std::to_string(app.appId));
  }
  void notifyAppsAddedByManager(const protocol::session::AddAppsResult& result) override {
    addResults.push_back(result);
    notices.push_back("33" + idsText(result.addedAppIds));
  }
  void notifyAppRemoved(uint32_t appId, bool flag, const std::u16string& name) override {
    notices.push_back("34 " + std::to_string(appId) + " " + (flag ? "1" : "0") + " " +
                      WStringToString(name, kCodePageUtf8));
  }
  void notifyAppsRemovedByManager(const protocol::session::DelAppsResult& result) override {
    delResults.push_back(result);
    notices.push_back("35" + idsText(result.removedAppIds));
  }
  void notifyAppData(uint32_t appId, const std::string& data) override {
    notices.push_back("36 " + std::to_string(appId) + " " + data);
  }

  // Leaves `sendResult` as the test set it.
  void clear() {
    sent.clear();
    notices.clear();
    added.clear();
    addResults.clear();
    delResults.clear();
  }

  // What send answers.
  bool sendResult = true;
  std::vector<Sent> sent;
  std::vector<std::string> notices;
  std::vector<protocol::session::AppInfo> added;
  std::vector<protocol::session::AddAppsResult> addResults;
  std::vector<protocol::session::DelAppsResult> delResults;

 private:
  // Puts a space before each id, so ids 5 and 9 give " 5 9" and the notice reads "33 5 9"; an
  // empty list leaves the bare "33".
  static std::string idsText(const std::vector<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids)
      text += " " + std::to_string(id);
    return text;
  }

  uint32_t sid_;
  uint32_t uid_;
};

}  // namespace test

// A session joined through the module with a recording transport, logged in, with nothing sent
// yet; for the tests of what a logged-in session sends and receives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/session_imp.h"
#include "tests/support/session_manager_fixture.h"

namespace test {

class JoinedSessionFixture : public SessionManagerFixture {
 protected:
  void SetUp() override {
    SessionManagerFixture::SetUp();
    session_ = join(u"42");
    session_->setLoginState(protocol::session::SessionImp::kLoginDone);
    channel_ = channelOf(session_);
    channel_->sent.clear();
  }
  // Puts a property of a channel into the session's store.
  void put(uint32_t channel, uint16_t key, const std::u16string& value) {
    Userstore::IPropertyStore* store = session_->getSessionStore();
    Userstore::comptr<Userstore::IProperty> p;
    store->createProperty(p.out());
    p->setKey(key);
    p->setValue(value);
    store->put(channel, p.get());
  }
  // The bodies of the packets of one URI the session sent.
  std::vector<std::string> sentBodies(uint32_t uri) const {
    std::vector<std::string> bodies;
    for (const auto& s : channel_->sent) {
      if (s.uri == uri)
        bodies.push_back(s.bytes.substr(10));
    }
    return bodies;
  }

  protocol::session::SessionImp* session_ = nullptr;
  FakeSessionChannel* channel_ = nullptr;
};

}  // namespace test

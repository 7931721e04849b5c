// ctest-label: threaded
// The send gate read by the voice worker while the user-interface thread changes the login
// state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame/log.h"
#include "session/packets/login_packets.h"
#include "session/session_imp.h"
#include "tests/support/fake_session_channel.h"

namespace {

using protocol::session::PGetSessionInfo;
using protocol::session::SessionImp;

TEST(SessionImpThreadsTest, WorkerSendsWhileTheLoginStateChanges) {
  logtest::setFolders("", ::testing::TempDir());  // the process's own data folder
  test::FakeSessionChannel channel;               // only the worker sends
  SessionImp session(42, 5005, nullptr, {});
  session.setChannel(&channel);

  constexpr int kSends = 20000;
  std::atomic<bool> started{false};
  int passed = 0;
  std::thread worker([&] {
    started = true;
    PGetSessionInfo body;
    for (int i = 0; i < kSends; ++i) {
      if (session.send(PGetSessionInfo::uri, body))
        ++passed;
    }
  });
  while (!started) {
  }
  for (int i = 0; i < kSends; ++i)
    session.setLoginState(i % 2 == 0 ? SessionImp::kLoginDone : SessionImp::kLoginNone);
  worker.join();
  EXPECT_EQ(static_cast<size_t>(passed), channel.sent.size());
  for (const auto& sent : channel.sent)
    EXPECT_EQ(sent.uri, PGetSessionInfo::uri);
}

}  // namespace

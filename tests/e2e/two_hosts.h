// The end-to-end fixture with two hosts on one channel: the test's own host (in this process, as
// E2eTest runs it) and a sessionhost child on the test's simulator. The child takes its commands
// on its standard input and tells what it saw through its --events file; every wait is bounded
// and pumps the test's own loop meanwhile.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/child_host.h"

namespace e2e {

// How long the child may take to quit before it is killed.
constexpr uint32_t kChildExitMs = test::ChildHost::kExitMs;

// One sessionhost process whose waits pump the test's own loop.
class ChildHost : public test::ChildHost {
 public:
  ChildHost(uint16_t loginPort, uint32_t uid, const std::vector<std::string>& extraArgs = {})
      : test::ChildHost(
            SESSIONHOST_PATH, loginPort, uid,
            [](const std::function<bool()>& done, uint32_t timeoutMs) {
              return os::MessageLoop::current().runUntil(done, timeoutMs);
            },
            extraArgs) {}
};

// The test's host and one child host on the test's simulator; Base is E2eTest, or E2eClockTest
// for a test host on the moved clock.
template <class Base>
class TwoHostTestOf : public Base {
 protected:
  void TearDown() override {
    if (child_)
      child_.reset();
    Base::TearDown();
  }

  // Starts the child on the running simulator; false (with a failure) when it did not start.
  bool startChild(const std::vector<std::string>& extraArgs = {}) {
    child_ = std::make_unique<ChildHost>(this->sim_.ports().login, childUid_, extraArgs);
    EXPECT_TRUE(child_->started());
    return child_->started();
  }
  ChildHost& child() { return *child_; }

  // What both hosts said, for failure messages.
  std::string bothContexts() const {
    return this->context() + "--- child host ---\n" + (child_ ? child_->output() : std::string());
  }

  const uint32_t childUid_ = E2eTest::nextUid();
  std::unique_ptr<ChildHost> child_;
};

using TwoHostTest = TwoHostTestOf<E2eTest>;

}  // namespace e2e

// A copy of the log that was switched off (the simulator's, beside a loaded module) never
// touches the module's folder: no line, no per-user reopen, no file, no size check.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "frame/log.h"

namespace {

namespace fs = std::filesystem;

TEST(LogDisabledTest, WritesAndReopensNothing) {
  char pattern[] = "/tmp/log_disabled_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  logtest::setFolders(root + "/appdata", "/opt/sim/");
  logtest::reset();

  disableLogFile();
  WriteLog(kLogInfo, "Session sid %u has joined!", 42u);
  reopenLog(u"someone");
  WriteLog(kLogReport, "%s", "problem");

  EXPECT_FALSE(logtest::isOpen());
  EXPECT_EQ(logtest::limiterTimerId(), 0u);
  EXPECT_FALSE(fs::exists(root + "/appdata"));
  logtest::setFolders("", "");
  fs::remove_all(root);
}

}  // namespace

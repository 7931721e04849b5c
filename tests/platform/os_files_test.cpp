/*
 * Exercises the platform's file and folder helpers against the real file system, and the
 * ctime-style time text on its own. Each fixture test gets a fresh temporary folder that is
 * deleted afterwards, so paths are built from its root. Environment variables and folder overrides
 * belong to the whole process, which is why the tests put them back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include "platform/os/files.h"

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/os_files_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    os::setAppDataDirOverride("");
    os::setExecutableDirOverride("");
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  void write(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the size can be checked right
    // after the call.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string root_;
};

TEST_F(Files, AppDataDirFollowsOverrideThenXdgThenHome) {
  const char* savedXdg = getenv("XDG_DATA_HOME");
  // Copied because later setenv calls may invalidate the pointer getenv returned.
  const std::string xdg = savedXdg ? savedXdg : "";
  const char* savedHome = getenv("HOME");
  const std::string home = savedHome ? savedHome : "";

  setenv("XDG_DATA_HOME", (root_ + "/xdg/").c_str(), 1);
  EXPECT_EQ(os::appDataDir(), root_ + "/xdg");
  // A relative XDG path is ignored, and the lookup falls through to HOME.
  setenv("XDG_DATA_HOME", "relative/path", 1);
  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(os::appDataDir(), root_ + "/.local/share");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(os::appDataDir(), root_ + "/.local/share");
  os::setAppDataDirOverride(root_ + "/override/");
  EXPECT_EQ(os::appDataDir(), root_ + "/override");

  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (savedXdg) {
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  }
  if (savedHome) {
    setenv("HOME", home.c_str(), 1);
  }
}

TEST_F(Files, ExecutableFolderAndItsOverride) {
  const std::string dir = os::executableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  const std::string path = os::executablePath();
  EXPECT_EQ(path.substr(0, dir.size()), dir);
  EXPECT_TRUE(os::fileExists(path));

  os::setExecutableDirOverride(root_ + "/host");
  EXPECT_EQ(os::executableDir(), root_ + "/host/");
  // The override replaces only the folder; the file name remains that of the running program.
  EXPECT_EQ(os::executablePath(), root_ + "/host/" + path.substr(dir.size()));
}

TEST_F(Files, CreateSizeRenameRemove) {
  const std::string deep = root_ + "/a/b c/d";
  EXPECT_TRUE(os::createDirectories(deep));
  EXPECT_TRUE(os::createDirectories(deep + "/"));  // existing, trailing separator
  EXPECT_TRUE(os::fileExists(deep));

  const std::string file = deep + "/f.log";
  EXPECT_EQ(os::fileSize(file), 0u);
  EXPECT_FALSE(os::fileExists(file));
  write(file, "12345");
  EXPECT_EQ(os::fileSize(file), 5u);
  EXPECT_EQ(os::fileSize(deep), 0u);  // a folder has no file size
  // A regular file in the middle of the path cannot become a folder.
  EXPECT_FALSE(os::createDirectories(file + "/x"));

  const std::string old = deep + "/f.old.log";
  write(old, "x");
  EXPECT_TRUE(os::renameFile(file, old));  // replaces the target
  EXPECT_EQ(os::fileSize(old), 5u);
  EXPECT_FALSE(os::fileExists(file));
  // The source went away with the first rename, so repeating it fails.
  EXPECT_FALSE(os::renameFile(file, old));
  EXPECT_TRUE(os::removeFile(old));
  EXPECT_FALSE(os::removeFile(old));
  EXPECT_FALSE(os::fileExists(""));
}

// The largest time_t stands for a time whose year does not fit the calendar fields, which yields a
// fixed text instead of a date.
TEST(CtimeText, FormatsLikeCtimeWithoutLineFeed) {
  // Tests run with TZ=UTC.
  struct Case {
    std::time_t t;
    const char* text;
  };
  const Case cases[] = {
      {0, "Thu Jan  1 00:00:00 1970"},
      {1797509992, "Thu Dec 17 12:19:52 2026"},
      {1804410303, "Sun Mar  7 09:05:03 2027"},
      {std::numeric_limits<std::time_t>::max(), "empty time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::ctimeText(c.t), c.text) << c.t;
  }
  EXPECT_EQ(os::currentCtimeText().size(), 24u);
}

}  // namespace

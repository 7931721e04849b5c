// The host's event lines: JSON that stays valid whatever the texts hold, and the history that
// wait-for searches.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/event_log.h"

namespace {

using sessionhost::EventLog;
using sessionhost::JsonObject;

// Builds JSON texts with JsonObject and records events in EventLog, then compares what comes out
// as exact strings, line fragments and history indices. The fields a test puts into a JsonObject
// end up behind the log's own in the same event line. The history is searched without openFile, so
// it does not depend on a file.
TEST(HostJson, TextsAreEscapedAndMadeValidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case passes its length, 5, because a plain literal would end at the NUL byte and lose
  // the x.
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nfeed\r\ttab", "\"line\\nfeed\\r\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f", "\"\\u0001\\u001f\""},
      {"Caf\xC3\xA9", "\"Caf\xC3\xA9\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},  // U+FFFD
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\""},        // truncated sequence
  };
  for (const Case& c : cases)
    EXPECT_EQ(JsonObject::quote(c.in), c.out) << c.in;

  JsonObject o;
  // 4000000000 is above the signed 32-bit maximum, so it shows that unsigned values are not
  // printed as negative ones.
  o.add("s", "x").add("n", int64_t{-5}).add("u", uint32_t{4000000000u}).add("b", true);
  o.add("w", std::u16string(u"\u00e9")).addRaw("r", "[1,2]");
  EXPECT_EQ(o.str(),
            "{\"s\":\"x\",\"n\":-5,\"u\":4000000000,\"b\":true,\"w\":\"\xC3\xA9\",\"r\":[1,2]}");
  EXPECT_EQ(JsonObject().str(), "{}");
}

TEST(HostEventLog, FileLinesCarrySeqNameCodeAndFields) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array.
  char path[] = "/tmp/sessionhost_events_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // The log lives in its own block and is destroyed before the file is read back.
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.openFile(path, error)) << error;
    log.record("onState", 5, "", JsonObject().add("channel", "12345"));
    log.record("moduleReleased", std::nullopt, "", JsonObject());
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  unlink(path);
  ASSERT_EQ(lines.size(), 2u);
  // The ms value differs from run to run, so the start and the end of the line are checked apart.
  EXPECT_EQ(lines[0].rfind("{\"seq\":1,\"ms\":", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(",\"event\":\"onState\",\"code\":5,\"channel\":\"12345\"}"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("{\"seq\":2,", 0), 0u) << lines[1];
  // Without a code or fields, the closing brace follows the name directly: a missing code is left
  // out, not written as 0.
  EXPECT_NE(lines[1].find("\"event\":\"moduleReleased\"}"), std::string::npos) << lines[1];
}

TEST(HostEventLog, FindMatchesNameOrNameAndCodeFromAnIndex) {
  EventLog log;
  log.record("onState", 0, "", JsonObject());
  log.record("onLoggedIn", std::nullopt, "", JsonObject());
  log.record("onState", 5, "", JsonObject());
  log.record("onError", -1, "", JsonObject());

  EXPECT_EQ(log.find(0, "onState"), 0u);
  // The start index is itself searched: from 0 the answer is 0, from 1 it is the next onState at
  // 2.
  EXPECT_EQ(log.find(1, "onState"), 2u);
  EXPECT_EQ(log.find(0, "onState:5"), 2u);
  EXPECT_EQ(log.find(3, "onState"), std::nullopt);
  EXPECT_EQ(log.find(0, "onLoggedIn:0"), std::nullopt);  // no code recorded
  EXPECT_EQ(log.find(0, "onError:-1"), 3u);
  EXPECT_EQ(log.find(0, "onState:x"), std::nullopt);
  EXPECT_EQ(log.find(0, "nothing"), std::nullopt);
  EXPECT_EQ(log.size(), 4u);
}

TEST(HostEventLog, AnUnwritableFileIsReported) {
  EventLog log;
  std::string error;
  EXPECT_FALSE(log.openFile("/nonexistent/dir/events.jsonl", error));
  EXPECT_NE(error.find("cannot write the event file"), std::string::npos) << error;
}

}  // namespace

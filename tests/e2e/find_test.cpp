// ctest-label: threaded
// Directory searches from the host through the module and the login connection to the
// simulator's directory: each kind answered, answers the module ignores, and cancelling.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr uint32_t kUriFind = uriOf(6, 7);

class E2eFind : public E2eTest {
 protected:
  // Runs one command line as a script would.
  bool command(const std::string& line) {
    if (!host_) {
      ADD_FAILURE() << "the host did not start";
      return false;
    }
    const sessionhost::CommandResult parsed = sessionhost::parseCommand(line);
    EXPECT_TRUE(parsed.ok) << line << ": " << parsed.error;
    std::string error;
    const bool ok = host_->execute(parsed.command, error);
    EXPECT_TRUE(ok) << line << ": " << error;
    return ok;
  }
};

TEST_F(E2eFind, EachKindOfSearchIsAnsweredFromTheDirectory) {
  start();
  struct Case {
    std::string line;
    std::string simLine;  // how the login server logged the search
    std::string answer;   // the host's line for the answer
    std::vector<std::string> channels;
  };
  const std::vector<Case> cases = {
      {"find 20001",
       "request 1, by id 20001",
       "find: code 200, 1 channels (by id 20001)",
       {"find:   20001 \"Jazz corner\" 3001_@U flags 1 0"}},
      {"find Chess",
       "request 2, by name, name \"Chess\"",
       "find: code 200, 1 channels (by name \"Chess\")",
       {"find:   20002 \"Chess club\" _@U flags 0 1"}},
      {"find 20002 12347 99",
       "request 3, by ids 20002 12347 99",
       "find: code 200, 2 channels (by ids 20002 12347 99)",
       {"find:   12347 \"Music\" 2001_@U flags 0 0", "find:   20002 \"Chess club\""}},
      {"find 12346 Recep",
       "request 4, by id 12346 and name \"Recep\"",
       "find: code 200, 1 channels (by id 12346 and name \"Recep\")",
       {"find:   12346 \"Reception\""}},
      {"find nowhere",
       "request 5, by name, name \"nowhere\"",
       "find: code 404, 0 channels (by name \"nowhere\")",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(command(c.line));
    EXPECT_TRUE(output_.contains(c.answer)) << context();
    for (const std::string& channel : c.channels)
      EXPECT_TRUE(output_.contains(channel)) << context();
    EXPECT_EQ(simLines("login server: channel search " + c.simLine), 1u) << context();
  }
  EXPECT_EQ(count("onFindResult"), cases.size());
  EXPECT_FALSE(saw("findNoAnswer"));

  // Ids that are no channel number are answered by the module at once; nothing is sent.
  ASSERT_TRUE(command("find 0"));
  ASSERT_TRUE(command("find 4294967296"));
  EXPECT_TRUE(output_.contains("find: code 404, 0 channels (by id 4294967296)")) << context();
  EXPECT_FALSE(pumpAndWatch([&] { return received(proxysim::Where::kLogin, kUriFind) > 5; }));
  EXPECT_EQ(count("onFindResult:404"), 3u);
}

// A search the module cannot match with its answer stays unanswered; the host says so, and the
// next search is answered. find-cancel then forgets the one left waiting.
TEST_F(E2eFind, AnAnswerUnderAnotherIdLeavesTheSearchWaitingAndTheNextOneWorks) {
  start(faults({"find-wrong-id"}));
  ASSERT_TRUE(command("find 20001"));
  EXPECT_TRUE(saw("findNoAnswer")) << context();
  EXPECT_TRUE(output_.contains("find: no answer within 3000 ms (by id 20001)")) << context();
  ASSERT_TRUE(command("find 20002"));
  EXPECT_EQ(count("onFindResult:200"), 1u) << context();
  EXPECT_TRUE(output_.contains("find: code 200, 1 channels (by id 20002)")) << context();
  ASSERT_TRUE(command("find-cancel"));
  EXPECT_TRUE(output_.contains("find-cancel: 1 searches forgotten")) << context();
  ASSERT_TRUE(command("find-cancel"));
  EXPECT_TRUE(output_.contains("find-cancel: 0 searches forgotten")) << context();
}

TEST_F(E2eFind, AnAnswerWithAnErrorCodeLeavesTheSearchWaitingAndTheNextOneWorks) {
  start(faults({"find-rescode=500"}));
  ASSERT_TRUE(command("find Jazz"));
  EXPECT_TRUE(saw("findNoAnswer")) << context();
  ASSERT_TRUE(command("find 20001 Jazz"));
  EXPECT_EQ(count("onFindResult:200"), 1u) << context();
  EXPECT_EQ(count("onFindResult"), 1u) << context();
}

// The module hands the host one answer per search, however often it comes.
TEST_F(E2eFind, ARepeatedAnswerReachesTheHostOnce) {
  start(faults({"find-twice"}));
  ASSERT_TRUE(command("find 20001"));
  ASSERT_TRUE(pumpUntil([&] { return count("loginAnswer:1543") == 2; })) << context();
  EXPECT_EQ(count("onFindResult"), 1u) << context();
  ASSERT_TRUE(command("find 20002"));
  EXPECT_EQ(count("onFindResult"), 2u) << context();
}

}  // namespace
}  // namespace e2e

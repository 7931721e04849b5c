// Runs the built sessionhost program: its errors, and one join through a login server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tiny_login_server.h"
#if SESSIONHOST_HAS_SIMULATOR
#include "sim/simulator.h"
#endif

namespace {

using namespace hosttest;

constexpr int kPacketWaitMs = 10000;

std::string readFile(const std::string& path) {
  return test::ChildProcess::readFile(path);
}

// One run of the program with its output in files of a fresh folder, removed at the end.
// Standard input comes from stdinPath (empty: /dev/null).
class HostProcess : public test::ChildProcess {
 public:
  HostProcess(const std::string& dir, const std::vector<std::string>& args,
              const std::string& stdinPath = "")
      : ChildProcess(dir, SESSIONHOST_PATH, args, stdinPath), dir_(dir) {}
  ~HostProcess() {
    terminate();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

std::string makeTempDir() {
  char pattern[] = "/tmp/sessionhost_run_XXXXXX";
  return mkdtemp(pattern);
}

// A temporary script file.
std::string writeScript(const std::string& text) {
  char pattern[] = "/tmp/sessionhost_script_XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) {
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
  return pattern;
}

uint16_t closedPort() {
  TinyLoginServer gone;
  return gone.port();
}

TEST(HostRun, FailuresExitNonZeroWithAClearMessage) {
  const std::string login = "127.0.0.1:" + std::to_string(closedPort());
  const std::string script = writeScript("join 12345\nfly away\n");
  // Text commands against the built-in simulator: without a joined channel, and malformed.
  const std::string unjoined = writeScript("say hello\n");
  const std::string malformed = writeScript("tell nobody hello\n");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string inError;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, 2, "sessionhost: unknown option \"--bogus\""},
      {{"--uid", "x"}, 2, "--uid: expected a number"},
      {{"--login", "10.1.2.3"}, 2, "expected HOST:PORT"},
      {{"--login", login}, 1, "cannot reach the login server " + login + ": Connection refused"},
      {{"--login", login, "--module", "/nonexistent/libsessionmod.so"},
       1,
       "cannot load the module \"/nonexistent/libsessionmod.so\""},
      {{"--login", login, "--module", "libc.so.6"}, 1, "is not a session module"},
      {{"--login", login, "--script", script}, 2, ":2: unknown command \"fly\""},
      {{"--login", login, "--script", "/nonexistent/script"}, 2, "cannot read the script"},
      {{"--login", login, "--events", "/nonexistent/dir/events"}, 1, "cannot write the event file"},
      {{"--script", unjoined}, 1, "say: no channel joined"},
      {{"--script", malformed}, 2, ":1: usage: tell UID TEXT"},
  };
  for (const Case& c : cases) {
    HostProcess p(makeTempDir(), c.args);
    EXPECT_EQ(p.wait(), c.exitCode) << c.args[0] << " " << p.err();
    EXPECT_NE(p.err().find(c.inError), std::string::npos) << p.err();
  }
  std::filesystem::remove(script);
  std::filesystem::remove(unjoined);
  std::filesystem::remove(malformed);
}

TEST(HostRun, JoinSendsTheLbsRequestAndActsOnTheAnswer) {
  TinyLoginServer server;
  const std::string script = writeScript(
      "join 12345\n"
      "wait-for onState:5 10000\n"
      "wait-for moduleReleased 10000\n"
      "status\n"
      "quit\n"
      "wait-for never 50\n");
  const std::string dir = makeTempDir();
  const std::string events = dir + "/events.jsonl";
  HostProcess p(dir, {"--login", "127.0.0.1:" + std::to_string(server.port()), "--uid", "777",
                      "--script", script, "--events", events});
  // The lbs request 1|8: u32 sid, u16 the local user's first login integer.
  auto lbs = server.nextPacket(kPacketWaitMs);
  ASSERT_TRUE(lbs.has_value()) << p.err();
  EXPECT_EQ(lbs->uri, 264u);
  ASSERT_EQ(lbs->body.size(), 6u);
  EXPECT_EQ(getU32(lbs->body, 0), 12345u);
  EXPECT_EQ(getU16(lbs->body, 4), 2);

  // The servers report an error for the channel: the module gives the join up.
  std::string body;
  putU32(body, 500);    // status
  putU32(body, 12345);  // sid
  putU32(body, 0);      // asid
  putU32(body, 0);      // apps request value
  putU32(body, 1);
  putVarstr(body, "error");
  putVarstr32(body, "");
  ASSERT_TRUE(server.send(frame((281 << 8) | 8, 200, body)));

  EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
  EXPECT_EQ(p.err(), "");
  const std::string out = p.out();
  EXPECT_NE(out.find("channel 12345: the login server reported an error"), std::string::npos)
      << out;
  EXPECT_NE(out.find("module released: no channel left"), std::string::npos) << out;
  EXPECT_NE(out.find("status: no channel"), std::string::npos) << out;

  // One JSON line per call, in order: the request went out, the answer came back as host
  // message 4, the sink heard the error.
  const std::string jsonl = readFile(events);
  const size_t sent = jsonl.find("\"event\":\"loginSend\",\"code\":264");
  const size_t answer = jsonl.find("\"event\":\"hostMsg\",\"code\":4");
  const size_t state = jsonl.find("\"event\":\"onState\",\"code\":5,\"channel\":\"12345\"");
  ASSERT_NE(sent, std::string::npos) << jsonl;
  ASSERT_NE(answer, std::string::npos) << jsonl;
  ASSERT_NE(state, std::string::npos) << jsonl;
  EXPECT_LT(sent, answer);
  EXPECT_LT(answer, state);
  std::istringstream lines(jsonl);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
  }
  std::filesystem::remove(script);
}

// Without --login the program runs its built-in simulator and joins through it.
TEST(HostRun, WithoutALoginServerTheBuiltInSimulatorAnswers) {
  const std::string script = writeScript("join 12345\nwait-for loginAnswer:71944 10000\nquit\n");
  HostProcess p(makeTempDir(), {"--script", script});
  const int status = p.wait();
  std::filesystem::remove(script);
  if (!SESSIONHOST_HAS_SIMULATOR) {
    EXPECT_EQ(status, 1);
    EXPECT_NE(p.err().find("no login server: this build has no built-in simulator"),
              std::string::npos)
        << p.err();
    return;
  }
  EXPECT_EQ(status, 0) << p.out() << p.err();
  EXPECT_NE(p.out().find("simulator: started, login server on 127.0.0.1:"), std::string::npos)
      << p.out();
  EXPECT_NE(p.out().find("login server: lbs answer: status "), std::string::npos) << p.out();
}

// Answers the module does not take, cut short, or failed without a body: the first two are
// reported and dropped, the failed one reaches the module as an empty answer.
TEST(HostRun, OddAnswersAreReportedAndOnlyFailedOnesReachTheModule) {
  TinyLoginServer server;
  const std::string script = writeScript(
      "join 12345\n"
      "wait-for answerDropped 10000\n"
      "wait-for hostMsg:4 10000\n"
      "status\n"
      "quit\n");
  HostProcess p(makeTempDir(),
                {"--login", "127.0.0.1:" + std::to_string(server.port()), "--script", script});
  ASSERT_TRUE(server.nextPacket(kPacketWaitMs).has_value()) << p.err();
  ASSERT_TRUE(server.send(frame((999 << 8) | 8, 200, "x") + frame((281 << 8) | 8, 200, "abc") +
                          frame((281 << 8) | 8, 504, "")));
  EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
  const std::string out = p.out();
  EXPECT_NE(out.find("login server: 999|8 (255752) is not an answer the module takes; ignored"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("login server: answer 281|8 (71944) is malformed (pop_uint32: not enough "
                     "data); dropped"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("answer 281|8 (71944), resCode 504, 0 body bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("status: channel 12345: joining"), std::string::npos) << out;
  std::filesystem::remove(script);
}

// --sid joins at start; a login server that goes away is reported and the run goes on.
TEST(HostRun, LosingTheLoginServerIsReportedAndTheRunGoesOn) {
  TinyLoginServer server;
  const std::string script = writeScript("wait-for loginClosed 10000\nstatus\nquit\n");
  HostProcess p(makeTempDir(), {"--login", "127.0.0.1:" + std::to_string(server.port()), "--sid",
                                "4242", "--script", script});
  auto lbs = server.nextPacket(kPacketWaitMs);
  ASSERT_TRUE(lbs.has_value()) << p.err();
  EXPECT_EQ(getU32(lbs->body, 0), 4242u);
  server.dropClient();
  EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
  const std::string out = p.out();
  EXPECT_NE(out.find("login server: connection lost: the server closed the connection"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("closed (the server closed the connection)"), std::string::npos) << out;
  EXPECT_NE(out.find("status: channel 4242: joining"), std::string::npos) << out;
  std::filesystem::remove(script);
}

// A search whose answer does not come within the bound says so; the run goes on.
TEST(HostRun, AFindWithoutAnAnswerSaysSoAfterItsBound) {
  TinyLoginServer server;
  const std::string script = writeScript("find 10001\nwait-for findNoAnswer 100\nstatus\nquit\n");
  HostProcess p(makeTempDir(),
                {"--login", "127.0.0.1:" + std::to_string(server.port()), "--script", script});
  EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
  const std::string out = p.out();
  EXPECT_NE(out.find("find: no answer within 3000 ms"), std::string::npos) << out;
  EXPECT_NE(out.find("status: no channel"), std::string::npos) << out;
  std::filesystem::remove(script);
}

#if SESSIONHOST_HAS_SIMULATOR
// host/two-channels.script against the simulator it names: two channels end without a sink call
// that says so while a third keeps the module loaded, and the run ends well.
TEST(HostRun, TheTwoChannelScriptRunsToItsEnd) {
  proxysim::SimConfig config;
  std::string error;
  for (const char* fault : {"ignore-lbs=777@login", "ignore-lbs=12345@login", "login-rescode=500"})
    ASSERT_TRUE(proxysim::addFault(config.faults, fault, error)) << error;
  proxysim::Simulator sim;
  ASSERT_TRUE(sim.start(config, error)) << error;
  HostProcess p(makeTempDir(), {"--login", sim.loginAddress(), "--script",
                                std::string(SESSIONHOST_SCRIPTS) + "/two-channels.script"});
  EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
  const std::string out = p.out();
  for (const char* line : {
           "status: channel 777: joining;",
           "status: channel 12345: ended: signal login refused",
           "status: channel 100: ended: displaced: the lbs answer for 100 named sid 12345, which "
           "the join of 12345 took",
           "channel 777: leaving",
           "module released: no channel left",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(p.err(), "");
}
#endif

#if SESSIONHOST_HAS_SIMULATOR
// The main job: voice reaches UDP media with A as main and B as check, and the host hears its
// own talk back whole; the simulator's options reach the built-in simulator.
TEST(HostRun, TheDemoScriptReachesUdpMediaOnTheNamedProxiesAndHearsItself) {
  HostProcess p(makeTempDir(), {"--sim-log", "--sim-arg", "--media=M1,delay=5", "--sim-arg",
                                "--media=M2,isp=2", "--sim-arg", "--voice-echo", "--script",
                                std::string(SESSIONHOST_SCRIPTS) + "/demo.script"});
  EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
  const std::string out = p.out();
  for (const char* line : {
           "simulator: media proxy M1 (tcp): login of uid 1000",
           "channel 10001: media: udp single; main 127.0.0.10 (udp ready, loss 0%), check "
           "127.0.0.11 (udp ready, loss 0%)",
           "media proxies [127.0.0.10, 127.0.0.11]",
           "channel 10001: hearing uid 1000",
           "channel 10001: talked 50 frames in 13 records",
           "voice: channel 10001: uid 1000: 13 packets, 50 frames, 0 gaps, 0 repeats, 0 "
           "reordered, 0 bad, 0 off the network thread",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(out.find("failed its check"), std::string::npos) << out;
}

TEST(HostRun, ABadSimulatorOptionStopsTheRun) {
  HostProcess p(makeTempDir(), {"--sim-arg", "--media=", "--script",
                                std::string(SESSIONHOST_SCRIPTS) + "/demo.script"});
  EXPECT_EQ(p.wait(), 1) << p.out() << p.err();
  EXPECT_NE(p.err().find("no login server: --sim-arg: a media proxy needs a name"),
            std::string::npos)
      << p.err();
}
#endif

// sim needs the built-in simulator: with --login it fails the script.
TEST(HostRun, ASimulatorCommandWithoutTheBuiltInSimulatorFails) {
  TinyLoginServer server;
  const std::string script = writeScript("sim media A kill\nstatus\nquit\n");
  HostProcess p(makeTempDir(),
                {"--login", "127.0.0.1:" + std::to_string(server.port()), "--script", script});
  EXPECT_EQ(p.wait(), 1) << p.out() << p.err();
  EXPECT_NE(p.err().find("sim: no built-in simulator (the host runs with --login)"),
            std::string::npos)
      << p.err();
  EXPECT_EQ(p.out().find("status:"), std::string::npos) << p.out();
  std::filesystem::remove(script);
}

// A script stops at a wait-for that is not satisfied in time; typed commands go on after it.
TEST(HostRun, AWaitForNotSeenFailsAScriptButNotTypedCommands) {
  TinyLoginServer server;
  const std::string login = "127.0.0.1:" + std::to_string(server.port());
  const std::string commands = writeScript("wait-for onLoggedIn 50\nstatus\n");

  HostProcess script(makeTempDir(), {"--login", login, "--script", commands});
  EXPECT_EQ(script.wait(), 1) << script.err();
  EXPECT_NE(script.err().find("wait-for onLoggedIn: not seen within 50 ms"), std::string::npos)
      << script.err();
  EXPECT_EQ(script.out().find("status:"), std::string::npos) << script.out();

  TinyLoginServer second;
  HostProcess typed(makeTempDir(), {"--login", "127.0.0.1:" + std::to_string(second.port())},
                    commands);
  EXPECT_EQ(typed.wait(), 0) << typed.err();
  EXPECT_NE(typed.err().find("wait-for onLoggedIn: not seen within 50 ms"), std::string::npos)
      << typed.err();
  EXPECT_NE(typed.out().find("status: no channel"), std::string::npos) << typed.out();
  std::filesystem::remove(commands);
}

}  // namespace

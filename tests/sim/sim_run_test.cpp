// ctest-label: threaded
// The proxysim program: its command line, the addresses it prints, and its bounded run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "session/session_lbs_packets.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"

namespace {

using namespace proxysim;

// Runs proxysim with `args`; returns its standard output and exit code. Every run is bounded by
// its own --seconds or by an option error.
struct Child {
  // Read end of the child's standard output. It stays null when a pipe could not be made, so the
  // tests check it before they read.
  FILE* out = nullptr;
  FILE* in = nullptr;  // its standard input
  pid_t pid = -1;
};

// Joins two pipes to the new process, one for each direction. The caller owns both streams and the
// pid and must pass the result to finish, which closes and reaps them.
Child spawn(const std::vector<std::string>& args) {
  int fds[2];
  int input[2];
  if (::pipe(fds) != 0)
    return {};
  if (::pipe(input) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(input[0], 0);
    ::close(input[0]);
    ::close(input[1]);
    // Standard error is dropped, so the option errors provoked on purpose stay out of the test
    // log. If the open fails, the child keeps the inherited one.
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0)
      ::dup2(quiet, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    // The pointers borrow from `args`, which the child holds in its own copy of memory until execv
    // replaces it.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PROXYSIM_PATH));
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs the closing null. If it fails, the child leaves with 127, a code no test here
    // expects, and _exit skips the stdio buffers and exit handlers copied from the test process.
    argv.push_back(nullptr);
    ::execv(PROXYSIM_PATH, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(input[0]);
  // The parent has closed the child's ends by now. Had it kept the write end, readLine would never
  // see end of file after the child exits.
  return {::fdopen(fds[0], "r"), ::fdopen(input[1], "w"), pid};
}

// Waits without a time limit, so the child must end by itself or have been signalled before.
int finish(Child& child) {
  if (child.in)
    std::fclose(child.in);
  if (child.out)
    std::fclose(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  // A child that died of a signal gives -1, which no exit code can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Blocks until a line comes and keeps its newline. End of file gives an empty string, which fails
// the caller's match instead of hanging.
std::string readLine(FILE* f) {
  char buf[512];
  return std::fgets(buf, sizeof buf, f) ? std::string(buf) : std::string();
}

TEST(SimRunTest, ServesTheChannelFileAndStopsAfterItsTime) {
  // The pid in the name keeps parallel test processes apart.
  const auto dir =
      std::filesystem::temp_directory_path() / ("proxysim_run_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "channel.txt";
  std::ofstream(file) << "sid 777\nname Tiny\nsub 778 0 Only\nmember 5 778 five\n";

  const auto began = std::chrono::steady_clock::now();
  Child child = spawn({"--channel", file.string(), "--seconds", "1", "--quiet"});
  ASSERT_TRUE(child.out);
  const std::string first = readLine(child.out);
  std::smatch m;
  // The match points into `first`, so that string must live until the port is taken from m[1]
  // below.
  ASSERT_TRUE(std::regex_search(first, m, std::regex("^login server 127\\.0\\.0\\.1:(\\d+)")))
      << first;
  EXPECT_TRUE(std::regex_search(readLine(child.out), std::regex("^signal proxies 127")));
  // The media proxies, each on an address of its own.
  EXPECT_TRUE(std::regex_search(
      readLine(child.out),
      std::regex("^media proxy A isp 1 tcp 127\\.0\\.0\\.10:\\d+ udp 127\\.0\\.0\\.10:\\d+")));
  EXPECT_TRUE(std::regex_search(readLine(child.out),
                                std::regex("^media proxy B isp 2 tcp 127\\.0\\.0\\.11:")));
  EXPECT_TRUE(std::regex_search(readLine(child.out),
                                std::regex("^media proxy C isp 1 tcp 127\\.0\\.0\\.12:")));

  simtest::TcpClient login;
  ASSERT_TRUE(login.connect(static_cast<uint16_t>(std::stoi(m[1]))));
  protocol::session::PSessionLbs lbs;
  lbs.sid = 777;
  ASSERT_TRUE(login.send(framePacket(protocol::session::PSessionLbs::uri, lbs)));
  auto answer = login.readPacket();
  ASSERT_TRUE(answer);
  // Offset 14 is the 10-byte header plus one 32-bit field before the sid.
  EXPECT_EQ(sox::loadLe32(answer->data() + 14), 777u);  // the sid of the file's channel

  EXPECT_EQ(finish(child), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  std::filesystem::remove_all(dir);
}

// The media proxies and ISP responders named on the command line, in both option forms, and
// runtime commands on standard input, each answered with one line.
TEST(SimRunTest, TakesMediaProxiesAndRuntimeCommands) {
  Child child = spawn({"--media=X,isp=7", "--media", "Y,delay=20", "--isp=3,delay=15", "--seconds",
                       "10", "--quiet"});
  ASSERT_TRUE(child.out && child.in);
  // The login server and signal proxy lines, matched in the test above, are skipped to reach the
  // media lines.
  readLine(child.out);
  readLine(child.out);
  EXPECT_TRUE(std::regex_search(readLine(child.out),
                                std::regex("^media proxy X isp 7 tcp 127\\.0\\.0\\.10:")));
  EXPECT_TRUE(std::regex_search(readLine(child.out),
                                std::regex("^media proxy Y isp 1 tcp 127\\.0\\.0\\.11:")));
  EXPECT_TRUE(std::regex_search(readLine(child.out),
                                std::regex("^isp responder 3 udp 127\\.0\\.0\\.20:[0-9]+\n$")));
  EXPECT_TRUE(std::regex_search(readLine(child.out),
                                std::regex("^statistics receiver 127\\.0\\.0\\.1:[0-9]+\n$")));
  // Six lines go in but four answers come back: the blank line and the comment get none, or the
  // reads below would fall out of step.
  std::fputs("media Y delay=5\n\n# a comment\nmedia Z kill\nmedia X kill\nrewind\n", child.in);
  // A stream on a pipe is buffered. Without the flush the child would see no command and the next
  // read would block.
  std::fflush(child.in);
  EXPECT_EQ(readLine(child.out), "ok: media proxy Y answers 5 ms late\n");
  EXPECT_EQ(readLine(child.out), "error: no media proxy named \"Z\"\n");
  EXPECT_EQ(readLine(child.out), "ok: media proxy X killed\n");
  EXPECT_TRUE(readLine(child.out).rfind("error: unknown command \"rewind\"", 0) == 0);
  std::fputs("isp 3 silent\nisp 4 delay=1\nisp 3 delay=5\ndouble refuse\ndouble maybe\n", child.in);
  std::fflush(child.in);
  EXPECT_EQ(readLine(child.out), "ok: isp responder 3 is silent\n");
  EXPECT_EQ(readLine(child.out), "error: no ISP responder 4\n");
  EXPECT_EQ(readLine(child.out), "ok: isp responder 3 answers 5 ms late\n");
  EXPECT_EQ(readLine(child.out), "ok: media proxies refuse double media\n");
  EXPECT_EQ(readLine(child.out), "error: usage: double refuse|grant\n");
  ::kill(child.pid, SIGTERM);
  // Zero here means the program caught SIGTERM and exited normally; death by the signal would give
  // -1.
  EXPECT_EQ(finish(child), 0);
}

TEST(SimRunTest, RefusesBadOptions) {
  // Only the first element names its type; the list's type is deduced from it, which bare braces
  // alone would not allow.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--fault", "shout"},
                                               {"--seconds", "0"},
                                               {"--channel"},
                                               {"--channel", "/nonexistent/channel.txt"},
                                               {"--media", ""},
                                               {"--media=A,isp=x"},
                                               {"--media=A,delay=70000"},
                                               {"--media=A", "--media=A"},
                                               {"--media=A,speed=3"},
                                               {"--what"}}) {
    Child child = spawn(args);
    ASSERT_TRUE(child.out);
    // Code 2 tells a refused option from a failed exec (127) and from a crash (-1).
    EXPECT_EQ(finish(child), 2) << args[0];
  }
}

}  // namespace

// ctest-label: threaded
// The proxysim program: its command line, the addresses it prints, and its bounded run.
#include <gtest/gtest.h>

#include <fcntl.h>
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
  FILE* out = nullptr;
  pid_t pid = -1;
};

Child spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0)
      ::dup2(quiet, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PROXYSIM_PATH));
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(PROXYSIM_PATH, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {::fdopen(fds[0], "r"), pid};
}

int finish(Child& child) {
  if (child.out)
    std::fclose(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readLine(FILE* f) {
  char buf[512];
  return std::fgets(buf, sizeof buf, f) ? std::string(buf) : std::string();
}

TEST(SimRunTest, ServesTheChannelFileAndStopsAfterItsTime) {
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
  ASSERT_TRUE(std::regex_search(first, m, std::regex("^login server 127\\.0\\.0\\.1:(\\d+)")))
      << first;
  EXPECT_TRUE(std::regex_search(readLine(child.out), std::regex("^signal proxies 127")));
  EXPECT_TRUE(std::regex_search(readLine(child.out), std::regex("^media proxy tcp 127")));

  simtest::TcpClient login;
  ASSERT_TRUE(login.connect(static_cast<uint16_t>(std::stoi(m[1]))));
  protocol::session::PSessionLbs lbs;
  lbs.sid = 777;
  ASSERT_TRUE(login.send(framePacket(protocol::session::PSessionLbs::uri, lbs)));
  auto answer = login.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(sox::loadLe32(answer->data() + 14), 777u);  // the sid of the file's channel

  EXPECT_EQ(finish(child), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  std::filesystem::remove_all(dir);
}

TEST(SimRunTest, RefusesBadOptions) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--fault", "shout"},
                                               {"--seconds", "0"},
                                               {"--channel"},
                                               {"--channel", "/nonexistent/channel.txt"},
                                               {"--what"}}) {
    Child child = spawn(args);
    ASSERT_TRUE(child.out);
    EXPECT_EQ(finish(child), 2) << args[0];
  }
}

}  // namespace

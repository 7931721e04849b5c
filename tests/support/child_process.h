// A program run by a test: its own data folder, its output in files there, its standard input
// from a file or a pipe the test writes, bounded waits for its end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test {

class ChildProcess {
 public:
  // How long wait() gives the program by default.
  static constexpr int kExitTimeoutMs = 20000;

  // dir: a folder of the test's own for the output files, also the program's XDG_DATA_HOME.
  // Standard input comes from stdinPath, from a pipe (pipeStdin) or from /dev/null.
  ChildProcess(const std::string& dir, const std::string& program,
               const std::vector<std::string>& args, const std::string& stdinPath = "",
               bool pipeStdin = false)
      : dir_(dir) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0)
        env.push_back(*e);
    }
    env.push_back("XDG_DATA_HOME=" + dir_);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (auto& s : argv)
      a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env)
      e.push_back(s.data());
    e.push_back(nullptr);

    int fds[2] = {-1, -1};
    if (pipeStdin) {
      signal(SIGPIPE, SIG_IGN);  // a program that is gone fails the write instead
      if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeStdin) {
      posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    } else {
      const std::string in = stdinPath.empty() ? std::string("/dev/null") : stdinPath;
      posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeStdin) {
      ::close(fds[0]);
      stdin_ = fds[1];
    }
  }
  ~ChildProcess() { terminate(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes to the program's standard input pipe; false when it is closed or gone.
  bool write(const std::string& text) {
    size_t done = 0;
    while (stdin_ >= 0 && done < text.size()) {
      const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
      if (n <= 0)
        return false;
      done += static_cast<size_t>(n);
    }
    return stdin_ >= 0;
  }
  void closeStdin() {
    if (stdin_ >= 0)
      ::close(stdin_);
    stdin_ = -1;
  }
  // Kills the program when it still runs and reaps it.
  void terminate() {
    closeStdin();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
      status_ = -1;
    }
  }

  // Whether the program still runs (it is reaped once it has ended).
  bool running() {
    if (pid_ <= 0 || exited_)
      return false;
    int status = 0;
    samplePeak();
    if (wait4(pid_, &status, WNOHANG, &usage_) != pid_)
      return true;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

  // The exit status, or -1 when the program had to be killed after the bounded wait.
  int wait(int timeoutMs = kExitTimeoutMs) {
    if (pid_ <= 0)
      return -2;
    if (exited_)
      return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (true) {
      samplePeak();
      if (wait4(pid_, &status, WNOHANG, &usage_) != 0)
        break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        wait4(pid_, &status, 0, &usage_);
        exited_ = true;
        status_ = -1;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  // What the program used, once it has been reaped: user and system CPU in microseconds, and
  // its peak resident memory in KiB. The peak is the high-water mark of the program's own
  // memory, read while it ran (last just before it ended): the rusage maximum of a spawned child
  // also counts this process's resident memory at the spawn.
  int64_t cpuUs() const {
    auto us = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
    return us(usage_.ru_utime) + us(usage_.ru_stime);
  }
  int64_t peakRssKib() const { return peakKib_ > 0 ? peakKib_ : usage_.ru_maxrss; }

  std::string out() const { return readFile(outPath()); }
  std::string err() const { return readFile(errPath()); }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  std::string outPath() const { return dir_ + "/stdout.txt"; }
  std::string errPath() const { return dir_ + "/stderr.txt"; }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool exited_ = false;
  int status_ = 0;
  struct rusage usage_ = {};
  int64_t peakKib_ = 0;

  // Reads VmHWM of the running program; an ended one has none, so the last reading stays.
  void samplePeak() {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) {
        const int64_t kib = std::strtoll(line.c_str() + 6, nullptr, 10);
        peakKib_ = std::max(peakKib_, kib);
        return;
      }
    }
  }
};

}  // namespace test

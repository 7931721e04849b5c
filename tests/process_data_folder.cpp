// Built into every test program: the process keeps the module's log, and anything else under
// the application-data folder, in a folder of its own. ctest runs test cases as parallel
// processes; one shared log file would be truncated and interleaved by the neighbours of a test
// that reads it back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char kFallbackRoot[] = "/tmp/sessionmod-tests";

struct ProcessDataFolder {
  ProcessDataFolder() {
    const char* base = std::getenv("XDG_DATA_HOME");
    const std::string root = base != nullptr && base[0] == '/' ? base : kFallbackRoot;
    ::mkdir(root.c_str(), 0700);
    const std::string dir = root + "/process-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
};

const ProcessDataFolder folder;

}  // namespace

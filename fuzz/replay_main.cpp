// Replays fuzz inputs without libFuzzer: every file named on the command line, or every
// file inside a named folder, goes through LLVMFuzzerTestOneInput once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Each fuzz target defines this with C linkage, so a replay program links exactly one of them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Returns 1 only when the file can't be opened; a failed check in the target aborts the whole run.
static int replayFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

int main(int argc, char** argv) {
  int failures = 0;
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    // A path that doesn't exist is not a directory, so it reaches replayFile and counts as a
    // failure.
    if (std::filesystem::is_directory(p)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(p)) {
        if (entry.is_regular_file()) {
          failures += replayFile(entry.path());
          ++count;
        }
      }
    } else {
      failures += replayFile(p);
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  // Unreadable files count too, so the zero test catches no arguments or only empty folders.
  return failures == 0 && count > 0 ? 0 : 1;
}

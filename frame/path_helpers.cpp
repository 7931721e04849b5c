/*
 * Cuts a wide path down to its folder and tests whether a path exists, converting it to UTF-8
 * first.
 */
#include "frame/path_helpers.h"

#include "platform/os/files.h"
#include "platform/os/text.h"

std::u16string GetPathDir(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos)
    return std::u16string();
  // The slash is kept: "a/b.txt" gives "a/".
  return path.substr(0, slash + 1);
}

bool IsFileExist(const char16_t* path) {
  if (path == nullptr)
    return false;
  return os::fileExists(os::wideToUtf8(os::WStringView(path, os::wideLength(path))));
}

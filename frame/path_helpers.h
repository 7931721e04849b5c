// Two file-system helpers on host wide paths ("/" separates folders).
#pragma once

#include <string>

// The folder part of path, ending in "/": the path itself when it ends with "/", otherwise the
// path without its last component; empty when the path has no folder part.
std::u16string GetPathDir(const std::u16string& path);

// Whether a file or folder exists at path; a null path gives false.
bool IsFileExist(const char16_t* path);
inline bool IsFileExist(const std::u16string& path) {
  return IsFileExist(path.c_str());
}

// The session module as a loaded library: dlopen, its two exports, dlclose.
#pragma once

#include <string>

#include "sessionmod_exports.h"

namespace sessionhost {

class ModuleLibrary {
 public:
  ModuleLibrary() = default;
  // Leaves the library loaded: the module keeps process-wide state (its log) that lives until
  // the process exits and is closed by the library's exit handlers.
  ~ModuleLibrary() = default;
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  // Loads the library and finds both exports; false with the loader's reason otherwise.
  bool open(const std::string& path, std::string& error);
  // Unloads the library; the module object must have been released before.
  void close();
  bool isOpen() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }

  GetModuleFn getModule() const { return getModule_; }
  ReleaseModuleFn releaseModule() const { return releaseModule_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
  GetModuleFn getModule_ = nullptr;
  ReleaseModuleFn releaseModule_ = nullptr;
};

}  // namespace sessionhost

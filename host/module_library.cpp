/*
 * Loads a shared library, looks up its two exports and unloads it; the members are filled only
 * once both exports are found.
 */
#include "host/module_library.h"

#include <dlfcn.h>

namespace sessionhost {

namespace {

std::string lastDlError() {
  const char* e = dlerror();
  return e != nullptr ? std::string(e) : std::string("unknown loader error");
}

}  // namespace

bool ModuleLibrary::open(const std::string& path, std::string& error) {
  // A second open unloads the current library first, even if the new one then fails to load.
  close();
  // Clears an older error so that lastDlError reports this load.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = "cannot load the module \"" + path + "\": " + lastDlError();
    return false;
  }
  auto getModule = reinterpret_cast<GetModuleFn>(dlsym(handle, kGetModuleSymbol));
  auto releaseModule = reinterpret_cast<ReleaseModuleFn>(dlsym(handle, kReleaseModuleSymbol));
  if (getModule == nullptr || releaseModule == nullptr) {
    error = "\"" + path + "\" is not a session module: it lacks " +
            (getModule == nullptr ? std::string(kGetModuleSymbol) : kReleaseModuleSymbol);
    // handle_ is not set yet, so close() would not unload this one.
    dlclose(handle);
    return false;
  }
  handle_ = handle;
  path_ = path;
  getModule_ = getModule;
  releaseModule_ = releaseModule;
  return true;
}

void ModuleLibrary::close() {
  if (handle_ == nullptr)
    return;
  dlclose(handle_);
  handle_ = nullptr;
  getModule_ = nullptr;
  releaseModule_ = nullptr;
}

}  // namespace sessionhost

// The two C entry points of libsessionmod.so, for hosts that load it with dlopen.
#pragma once

namespace protocol {
class IProtocolMgr;
class ModuleMsgHandler;
}  // namespace protocol

// Symbol names to pass to dlsym.
inline constexpr const char kGetModuleSymbol[] = "getModule";
inline constexpr const char kReleaseModuleSymbol[] = "releaseModule";

// getModule: the first call creates the module object over the host's module manager and inits
// it; every later call returns the same object and ignores its argument.
using GetModuleFn = protocol::ModuleMsgHandler* (*)(protocol::IProtocolMgr* host);
// releaseModule: deletes the module object, if any; the next getModule builds a new one.
using ReleaseModuleFn = void (*)();

extern "C" {
__attribute__((visibility("default"))) protocol::ModuleMsgHandler* getModule(
    protocol::IProtocolMgr* host);
__attribute__((visibility("default"))) void releaseModule();
}

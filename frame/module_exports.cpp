// The library's two exports.
#include "sessionmod_exports.h"

#include "frame/module_imp.h"

namespace {

// The one module object of the process; null until the first getModule.
protocol::SessionModuleImp* g_module = nullptr;

}  // namespace

extern "C" {

protocol::ModuleMsgHandler* getModule(protocol::IProtocolMgr* host) {
  if (g_module == nullptr) {
    g_module = new protocol::SessionModuleImp();
    g_module->setProtocolMgr(host);
    if (!g_module->isInited())
      g_module->init();
  }
  return g_module;
}

void releaseModule() {
  if (g_module == nullptr)
    return;
  protocol::ModuleMsgHandler* module = g_module;
  g_module = nullptr;
  delete module;
}

}  // extern "C"

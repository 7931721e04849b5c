// Loads libsessionmod.so the way a host does and drives it through its exports only.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "protocol/host_msgs.h"
#include "protocol/iprotocol_mgr.h"
#include "protocol/isession_module.h"
#include "protocol/module_exchange_msg.h"
#include "protocol/module_msg_handler.h"
#include "protocol/module_msgs.h"
#include "sessionmod_exports.h"

// This test unloads the library, and the log's process-wide state is built never to be destroyed
// (lines may still be written while a process exits), so after dlclose the leak checker sees it
// as a leak of every load. Leaks of the module's own objects are caught by the unit tests, which
// link the module's code directly.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {

// The module's messages are deleted here before the library is closed: their destructors live
// in the library.
class Host : public protocol::IProtocolMgr {
 public:
  struct Received {
    uint32_t moduleId;
    int32_t channel;
    std::unique_ptr<protocol::ModuleExchangeMsg> msg;
  };

  void onModuleMsg(uint32_t moduleId, int32_t channel, protocol::ModuleExchangeMsg* msg) override {
    received.push_back({moduleId, channel, std::unique_ptr<protocol::ModuleExchangeMsg>(msg)});
  }
  uint32_t getVersionKey() override { return 0; }
  uint32_t getVersionExtra() override { return 0; }
  protocol::IProxySettingProvider* getProxySettingProvider() override {
    ++providerRequests;
    return nullptr;
  }

  std::vector<Received> received;
  int providerRequests = 0;
};

class ModuleLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/sessionmod_abi_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dataHome_ = pattern;
    setenv("XDG_DATA_HOME", pattern, 1);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(dataHome_, ec);
  }

  void SetUp() override { load(); }
  void TearDown() override { unload(); }

  void load() {
    handle_ = dlopen(SESSIONMOD_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    getModule_ = reinterpret_cast<GetModuleFn>(dlsym(handle_, kGetModuleSymbol));
    releaseModule_ = reinterpret_cast<ReleaseModuleFn>(dlsym(handle_, kReleaseModuleSymbol));
    ASSERT_NE(getModule_, nullptr);
    ASSERT_NE(releaseModule_, nullptr);
  }

  void unload() {
    if (handle_ == nullptr)
      return;
    releaseModule_();
    first_.received.clear();
    second_.received.clear();
    EXPECT_EQ(dlclose(handle_), 0) << dlerror();
    handle_ = nullptr;
  }

  static std::string dataHome_;
  void* handle_ = nullptr;
  GetModuleFn getModule_ = nullptr;
  ReleaseModuleFn releaseModule_ = nullptr;
  Host first_;
  Host second_;
};

std::string ModuleLoadTest::dataHome_;

// The lines of the one protocol.log below the data folder; empty when there is none.
std::vector<std::string> readProtocolLog(const std::string& dataHome) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dataHome, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != "protocol.log")
      continue;
    std::ifstream in(it->path());
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    break;
  }
  return lines;
}

TEST_F(ModuleLoadTest, OnlyTheTwoExportsAreVisible) {
  EXPECT_EQ(dlsym(handle_, "_ZN8protocol16SessionModuleImp4initEv"), nullptr);
  EXPECT_NE(dlsym(handle_, "getModule"), nullptr);
  EXPECT_NE(dlsym(handle_, "releaseModule"), nullptr);
}

TEST_F(ModuleLoadTest, SecondGetModuleKeepsFirstHostAndInitsOnce) {
  protocol::ModuleMsgHandler* module = getModule_(&first_);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(getModule_(&second_), module);
  EXPECT_EQ(first_.providerRequests, 1);
  EXPECT_EQ(second_.providerRequests, 0);

  auto* face = dynamic_cast<protocol::ISessionModule*>(module);
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(face->isInited());
  EXPECT_NE(face->getSessionManager(), nullptr);
  EXPECT_EQ(module->getModuleVersion(), 3570301u);
  EXPECT_TRUE(module->isIdle());

  // A host message whose answer goes back to the host: it reaches the first host only.
  protocol::HostMsg_SetSettle settle;
  settle.sid = 77;
  settle.flag = 1;
  module->onModuleMsg(&settle);
  ASSERT_EQ(first_.received.size(), 1u);
  EXPECT_TRUE(second_.received.empty());
  EXPECT_EQ(first_.received[0].moduleId, 401u);
  EXPECT_EQ(first_.received[0].channel, 1);
  ASSERT_EQ(first_.received[0].msg->type, protocol::SessMsg_SetSettle::kType);
  auto* back = static_cast<protocol::SessMsg_SetSettle*>(first_.received[0].msg.get());
  EXPECT_EQ(back->sid, 77);
  EXPECT_EQ(back->flag, 1);
}

TEST_F(ModuleLoadTest, ReleaseThenGetBuildsANewObject) {
  releaseModule_();  // nothing to release yet

  protocol::ModuleMsgHandler* module = getModule_(&first_);
  ASSERT_NE(module, nullptr);
  releaseModule_();
  releaseModule_();  // already gone

  protocol::ModuleMsgHandler* again = getModule_(&second_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(first_.providerRequests, 1);
  EXPECT_EQ(second_.providerRequests, 1);
  auto* face = dynamic_cast<protocol::ISessionModule*>(again);
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(face->isInited());

  protocol::HostMsg_SetSettle settle;
  again->onModuleMsg(&settle);
  EXPECT_TRUE(first_.received.empty());
  EXPECT_EQ(second_.received.size(), 1u);
}

TEST_F(ModuleLoadTest, NullHostAndNullMessagesAreHarmless) {
  protocol::ModuleMsgHandler* module = getModule_(nullptr);
  ASSERT_NE(module, nullptr);
  module->onModuleMsg(nullptr);
  protocol::HostMsg_LoginInfo login;
  login.uid = 5;
  module->onModuleMsg(&login);
  protocol::HostMsg_SetSettle settle;
  module->onModuleMsg(&settle);  // its answer has no host to go to
  EXPECT_TRUE(dynamic_cast<protocol::ISessionModule*>(module)->isInited());
}

// The log is opened by the module's first line and closed by the library's exit handlers, which
// run when the library is unloaded.
TEST_F(ModuleLoadTest, UnloadWritesTheLogsEndLines) {
  ASSERT_NE(getModule_(&first_), nullptr);
  unload();

  std::vector<std::string> lines = readProtocolLog(dataHome_);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().rfind("program start: ", 0), 0u) << lines.front();
  int created = 0;
  for (const std::string& line : lines) {
    if (line.find("create Session Module Instance") != std::string::npos)
      ++created;
  }
  EXPECT_EQ(created, 1);
  const std::string& limiterEnd = lines[lines.size() - 2];
  EXPECT_EQ(limiterEnd.rfind("LogLimiter end:", 0), 0u) << limiterEnd;
  EXPECT_EQ(lines.back().rfind("program end:", 0), 0u) << lines.back();
}

}  // namespace

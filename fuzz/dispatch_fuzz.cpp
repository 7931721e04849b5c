// Delivers the input to a WinDataHandler whose form map holds several packet kinds: once as it
// stands, and once with its URI replaced by a registered one (chosen by the input's fifth
// byte), so that most inputs reach a decoder.
//
// Then the same input, read as a sequence of pushes, goes to a joined, logged-in session through
// its channel's intake, where the six real form maps of a session are registered (session,
// member list, microphone list, peer probes, apps, video). A push: u8 selector (of every URI
// the maps hold), u8 result-code flag, u16 length, the body. A push that ends the session (a
// kick of the local user, say) is followed by a new join of the same channel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/log.h"
#include "frame/module_imp.h"
#include "fuzz/fuzz_input.h"
#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "media/video_manager.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "session/app_mgr.h"
#include "session/session_imp.h"
#include "session/session_manager.h"
#include "session/single_session_manager.h"
#include "tests/support/fake_session_channel.h"
#include "tests/support/recording_host.h"
#include "transport/p2p_rtt_manager.h"
#include "transport/sess_data_handler.h"
#include "userstore/store_admin.h"
#include "wire/form_entry.h"
#include "wire/packet.h"
#include "wire/properties.h"
#include "wire/win_data_handler.h"
#include "wire/wire_log.h"

namespace {

constexpr uint32_t uriOf(uint32_t number, uint32_t service) {
  return (number << 8) | service;
}

struct PLogin : sox::Marshallable {
  uint32_t uid = 0;
  std::string cookie;
  std::vector<uint32_t> sids;
  void marshal(sox::Pack& pk) const override { pk << uid << cookie << sids; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> cookie >> sids; }
};

struct PInfo : sox::Marshallable {
  uint64_t stamp = 0;
  sox::Properties props;
  std::map<uint32_t, std::string> names;
  void marshal(sox::Pack& pk) const override { pk << stamp << props << names; }
  void unmarshal(const sox::Unpack& up) override { up >> stamp >> props >> names; }
};

// Another packet carried inside as a long string, decoded by the handler.
struct PWrap : sox::Marshallable {
  uint32_t seq = 0;
  std::string inner;
  void marshal(sox::Pack& pk) const override {
    pk << seq;
    pk.push_varstr32(inner);
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> seq;
    inner = up.pop_varstr32();
  }
};

struct PList : sox::Marshallable {
  std::vector<PLogin> members;
  void marshal(sox::Pack& pk) const override { pk << members; }
  void unmarshal(const sox::Unpack& up) override { up >> members; }
};

class Sink : public protocol::FormFuncBase::FormFuncClass {
 public:
  size_t seen = 0;

  void onPing() { ++seen; }
  void onResult(uint16_t res) { seen += res; }
  void onLogin(PLogin* p) { seen += p->cookie.size() + p->sids.size(); }
  void onInfo(PInfo* p, uint16_t res) { seen += res + (p != nullptr ? p->props.props.size() : 0); }
  void onList(PList* p, protocol::channel::IConnectionBase*) { seen += p->members.size(); }
  void onWrap(PWrap* p, protocol::channel::IConnectionBase*, uint16_t) {
    if (p == nullptr)
      return;
    sox::Unpack up(p->inner.data(), p->inner.size());
    PInfo inner;
    inner.unmarshal(up);  // an UnpackError here is caught by the dispatch
    seen += inner.names.size();
  }
  void onUids(std::vector<uint32_t>& list, PLogin* p) { seen += list.size() + (p ? p->uid : 0); }

  static const protocol::FormTemplate& forms() {
    using namespace protocol;
    static const FormTemplate t{
        formEntry<void, fpt_fun_v, &Sink::onPing>(uriOf(1, 2)),
        formEntry<void, fpt_fun_vr, &Sink::onResult>(uriOf(2, 2)),
        formEntry<PLogin, fpt_fun_vc, &Sink::onLogin>(uriOf(3, 2)),
        formEntry<PInfo, fpt_fun_vcr, &Sink::onInfo>(uriOf(4, 2)),
        formEntry<PList, fpt_fun_vcc, &Sink::onList>(uriOf(5, 7)),
        formEntry<PWrap, fpt_fun_vccr, &Sink::onWrap>(uriOf(6, 168)),
        formEntry<PLogin, fpt_fun_vlc, &Sink::onUids>(uriOf(7, 13)),
    };
    return t;
  }
};

const uint32_t kUris[] = {uriOf(1, 2), uriOf(2, 2),   uriOf(3, 2), uriOf(4, 2),
                          uriOf(5, 7), uriOf(6, 168), uriOf(7, 13)};

// The dispatch logs every dropped packet; keep those lines out of the log file.
bool quiet(int, const char*) {
  return false;
}

struct Fixture {
  Sink sink;
  protocol::FormEntries entries{Sink::forms(), &sink};
  protocol::WinDataHandler handler;
  Fixture() {
    handler.addFormEntries(entries.data(), &sink);
    protocol::setWireLogObserver(&quiet);
  }
};

// --- A session's real form maps.

using protocol::session::SessionImp;

constexpr uint32_t kSessionUid = 5005;
constexpr uint16_t kSessionSid = 42;
// Pushes per input and the longest body, so that one input stays quick.
constexpr size_t kMaxPushes = 48;
constexpr size_t kMaxPushBody = 1 << 14;
constexpr uint32_t kTickMs = 500;

void addUris(std::vector<uint32_t>& uris, const protocol::FormEntry* e) {
  for (; e != nullptr && e->uri != 0; ++e)
    uris.push_back(e->uri);
}

// Every URI the six maps of a session register, without repeats.
std::vector<uint32_t> sessionUris(SessionImp* s) {
  std::vector<uint32_t> uris;
  addUris(uris, s->getFormMap());
  addUris(uris, s->getMemberListImp()->getFormMap());
  addUris(uris, s->getMicrophoneListImp()->getFormMap());
  addUris(uris, s->getP2pRttManager()->getFormEntries());
  addUris(uris, s->getAppMgr()->getFormMap());
  addUris(uris, s->getVideoManager()->getFormEntries());
  std::sort(uris.begin(), uris.end());
  uris.erase(std::unique(uris.begin(), uris.end()), uris.end());
  return uris;
}

// A module with one joined channel over a transport that sends nothing, on a manual clock.
class SessionRun {
 public:
  SessionRun() {
    protocol::session::SingleSessionManager::setChannelFactory(
        [](protocol::SessDataHandler*, protocol::WinEventHandler*) {
          return new test::NullSessionChannel();
        });
    Userstore::admin::addUser(kSessionUid);
    module_ = std::make_unique<protocol::SessionModuleImp>();
    module_->setProtocolMgr(&host_);
    module_->init();
    auto login = test::loginInfoMsg(kSessionUid, 7, 16, {"one", "two", "alice"});
    module_->onModuleMsg(&login);
    auto local = test::localUserMsg(kSessionUid, true);
    module_->onModuleMsg(&local);
  }
  ~SessionRun() {
    module_.reset();
    os::MessageLoop::current().pumpPending();
    Userstore::admin::removeAllUsers();
    protocol::session::SingleSessionManager::setChannelFactory(nullptr);
  }

  // The instance of the channel, joined again when a push ended the last one.
  protocol::session::SingleSessionManager* instance() {
    protocol::session::SessionManager& m = *module_->getManager();
    if (m.findInstance(kSessionSid, kSessionSid) == nullptr) {
      clock_.advance(kTickMs);  // frees what the last push ended
      host_.clear();
      if (auto* s = static_cast<SessionImp*>(m.join(u"42", &sink_, u"")))
        s->setLoginState(SessionImp::kLoginDone);
    }
    return m.findInstance(kSessionSid, kSessionSid);
  }

 private:
  os::ManualClock clock_;  // before the module, so that its timers run on this clock
  test::RecordingHost host_;
  test::RecordingSink sink_;
  std::unique_ptr<protocol::SessionModuleImp> module_;
};

void pushToSession(const uint8_t* data, size_t size) {
  SessionRun run;
  protocol::session::SingleSessionManager* first = run.instance();
  if (first == nullptr)
    return;
  static const std::vector<uint32_t> uris = sessionUris(first->getSession());
  fuzzinput::Reader in(data, size);
  for (size_t step = 0; step < kMaxPushes && !in.empty(); ++step) {
    const uint32_t uri = uris[in.u8() % uris.size()];
    const uint16_t resCode = in.u8() % 8 == 0 ? 404 : 200;
    const std::string packet =
        fuzzinput::framedPacket(uri, resCode, in.bytes(std::min<size_t>(in.u16(), kMaxPushBody)));
    protocol::session::SingleSessionManager* target = run.instance();
    if (target == nullptr)
      return;
    target->getIntake()->onRawData(packet.data(), static_cast<uint32_t>(packet.size()), nullptr);
    os::MessageLoop::current().pumpPending();  // the intake's ordered deliveries
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    disableLogFile();
    return true;
  }();
  (void)once;
  pushToSession(data, size);
  static Fixture f;
  const char* bytes = reinterpret_cast<const char*>(data);
  const uint32_t n = static_cast<uint32_t>(size);
  f.handler.onRawData(bytes, n, nullptr);
  if (size >= core::kHeaderSize) {
    std::vector<char> copy(bytes, bytes + size);
    const uint32_t uri = kUris[data[4] % (sizeof kUris / sizeof kUris[0])];
    sox::storeLe32(copy.data() + 4, uri);
    f.handler.onRawData(copy.data(), n, nullptr);
  }
  return 0;
}

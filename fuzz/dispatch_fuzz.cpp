// Delivers the input to a WinDataHandler whose form map holds several packet kinds: once as it
// stands, and once with its URI replaced by a registered one (chosen by the input's fifth
// byte), so that most inputs reach a decoder.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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

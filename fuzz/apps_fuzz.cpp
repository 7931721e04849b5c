// Feeds one app manager, on a recording session, a run of operations read from the input: app
// server messages (SDK version 2 payloads, SDK version 3 data, whole packets through the
// intake), the app manager's add and delete requests (as they come, and with strings the
// harness compresses) and the host's sends.
//
// Each operation is: one byte (the kind), a u16 length, then that many bytes (fewer at the end).
// App and server ids are single bytes, so that the operations meet on the same apps.
//
// Checked after every send: a refused send sends nothing and keeps the counter; an accepted
// one moves it by one at most; a version 3 packet always fits its wrapper.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/log.h"
#include "fuzz/fuzz_input.h"
#include "packing/out_packet.h"
#include "session/app_mgr.h"
#include "session/packets/app_packets.h"
#include "session/packets/zip_marshal.h"
#include "tests/support/recording_app_session.h"
#include "transport/serial_pack.h"
#include "wire/win_data_handler.h"
#include "wire/wire_log.h"

namespace {

using fuzzinput::Reader;

using namespace protocol::session;

// Added to the data of a send whose size byte has its high bit set, so that sends reach the
// largest sizes that go out.
constexpr size_t kLargeSend = 65400;

enum Op : uint8_t {
  kOpV2Payload,
  kOpV3Data,
  kOpPacket,
  kOpAddRequest,
  kOpDelRequest,
  kOpZippedAdd,
  kOpSend,
  kOpCount,
};

template <class P>
bool decode(const std::string& body, P& packet) {
  try {
    sox::Unpack up(body.data(), body.size());
    packet.unmarshal(up);
    return true;
  } catch (const sox::UnpackError&) {
    return false;
  }
}

bool quiet(int, const char*) {
  return false;
}

struct Harness {
  test::RecordingAppSession session{42, 5005};
  SessionAppMgr mgr{static_cast<IAppSession*>(&session)};
  protocol::WinDataHandler intake;

  Harness() { intake.addFormEntries(mgr.getFormMap(), &mgr); }

  void deliver(uint32_t uri, const std::string& body) {
    const std::string wire = frame(uri, body);
    intake.onRawData(wire.data(), static_cast<uint32_t>(wire.size()), nullptr);
  }

  static std::string frame(uint32_t uri, const std::string& body) {
    std::string wire(core::kHeaderSize, '\0');
    sox::storeLe32(wire.data(), static_cast<uint32_t>(core::kHeaderSize + body.size()));
    sox::storeLe32(wire.data() + 4, uri);
    sox::storeLe16(wire.data() + 8, core::RES_SUCCESS);
    return wire + body;
  }

  void send(Reader& in) {
    const uint32_t appId = in.u8();
    const uint8_t sizeByte = in.u8();
    std::string data = in.rest();
    if (sizeByte & 0x80)
      data.append(kLargeSend, 'x');
    const uint32_t before = SessionAppMgr::nextMessageCounter();
    const size_t sentBefore = session.sent.size();
    const bool ok = mgr.sendToAppServer(appId, data);
    const uint32_t grown = SessionAppMgr::nextMessageCounter() - before;
    if (!ok && (grown != 0 || session.sent.size() != sentBefore))
      std::abort();
    if (grown > 1)
      std::abort();
    for (size_t i = sentBefore; i < session.sent.size(); ++i) {
      const auto& s = session.sent[i];
      if (s.uri == PAppMsgToSDK::uri && core::kHeaderSize + s.body.size() > PSerialPack::kMaxInner)
        std::abort();
    }
    session.sent.clear();
  }

  void run(uint8_t op, Reader in) {
    switch (op) {
      case kOpV2Payload: {
        PUserMsg3 m;
        m.serverId = in.u8();
        m.platformFlag = PUserMsg3::kAppPlatform;
        m.payload = in.rest();
        mgr.onPUserMsg3(&m);
        break;
      }
      case kOpV3Data: {
        PAppMsgToClient m;
        m.appId = in.u8();
        m.serverId = in.u8();
        m.sequence = in.u32();
        m.appMsgType = in.u8();
        m.data = in.rest();
        mgr.onPAppMsgToClient(&m);
        break;
      }
      case kOpPacket: {
        const uint32_t uri = (in.u8() & 1) != 0 ? PAppMsgToClient::uri : PUserMsg3::uri;
        deliver(uri, in.rest());
        break;
      }
      case kOpAddRequest: {
        PAddAppReq req;
        if (decode(in.rest(), req))
          mgr.addAppsByManager(req);
        break;
      }
      case kOpDelRequest: {
        PDelAppReq req;
        if (decode(in.rest(), req))
          mgr.delAppsByManager(req);
        break;
      }
      case kOpZippedAdd: {
        // Apps to add, then the two strings, each compressed here with its true length.
        PAddAppReq req;
        const uint8_t count = in.u8() % 8;
        for (uint8_t i = 0; i < count; ++i)
          req.appIds.push_back(in.u8());
        const std::string packs = in.bytes(in.u8() * 4u);
        const std::string sids = in.rest();
        zipBody(packs.data(), packs.size(), req.packText);
        req.packZipped = 1;
        req.packLength = static_cast<uint32_t>(packs.size());
        zipBody(sids.data(), sids.size(), req.sidListText);
        req.sidListZipped = 1;
        req.sidListLength = static_cast<uint32_t>(sids.size());
        mgr.addAppsByManager(req);
        break;
      }
      case kOpSend:
        send(in);
        break;
      default:
        break;
    }
  }
};

struct Init {
  Init() {
    disableLogFile();
    protocol::setWireLogObserver(&quiet);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Init init;
  Harness h;
  Reader in(data, size);
  while (!in.empty()) {
    const uint8_t op = in.u8() % kOpCount;
    const uint32_t length = in.u8() | (uint32_t{in.u8()} << 8);
    const std::string chunk = in.bytes(length);
    h.run(op, Reader(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
    h.session.clear();
  }
  return 0;
}

/*
 * Builds packets as byte strings, feeds them to a WinDataHandler and checks which method of an
 * Owner runs, with what arguments, and what is logged. Owner::forms() maps URIs to methods;
 * FormEntries makes a copy of that table for one target, and addFormEntries registers it before a
 * packet is delivered. From onRawData a packet passes through the virtual onData to the Owner
 * method, which appends a Call. The fixture's owner and log collect across deliveries, so a test
 * that sends several packets clears them or counts on from the earlier total.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/wire/log_capture.h"
#include "wire/form_entry.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using protocol::FormFuncType;
using protocol::channel::IConnectionBase;

// The service takes the low 8 bits and the number sits above it, so uriOf(3, 2) is 3 * 256 + 2 =
// 770. Log lines show either the whole value or the two parts.
constexpr uint32_t uriOf(uint32_t number, uint32_t service) {
  return (number << 8) | service;
}

struct PBody : sox::Marshallable {
  uint32_t value = 0;
  std::string text;
  // Both directions must use the same order. With value written first, its four bytes follow the
  // 10-byte header and the text's length begins at byte 14, where a test below overwrites it.
  void marshal(sox::Pack& pk) const override { pk << value << text; }
  void unmarshal(const sox::Unpack& up) override { up >> value >> text; }
};

// Carries a nested packet as a string and decodes it inside the handler.
struct PNested : sox::Marshallable {
  std::string inner;
  void marshal(sox::Pack& pk) const override { pk << inner; }
  void unmarshal(const sox::Unpack& up) override { up >> inner; }
};

std::string wirePacket(uint32_t uri, uint16_t resCode, const sox::Marshallable& body) {
  core::OutPacket out(uri, body);
  // The code is set before packHeader writes the header, so that the bytes carry it. The result is
  // a copy, because out ends with this function.
  out.resCode = resCode;
  out.packHeader();
  return std::string(out.data(), out.packetSize());
}

std::string goodBody(uint32_t uri, uint16_t resCode = 200) {
  PBody b;
  b.value = 1234;
  b.text = "body";
  return wirePacket(uri, resCode, b);
}

// What a handler was given, kept for checks after the dispatch. The packet, link and request
// pointers are only compared, never followed; value is copied while the handler runs, so no check
// depends on how long the packet lives.
struct Call {
  int kind = -1;
  const PBody* packet = nullptr;
  uint32_t value = 0;  // the packet's value, when there is one
  uint16_t resCode = 0;
  IConnectionBase* link = nullptr;
  core::Request* request = nullptr;
  std::string key = "unset";
  uint32_t id = 0;  // uid or sid
  std::vector<uint32_t> list;
};

// An owner with a handler of every signature kind.
class Owner : public protocol::FormFuncBase::FormFuncClass {
 public:
  std::vector<Call> calls;

  // The number given to add() is the kind in the case table below. It must stay one less than the
  // URI number under which forms() lists the method with a PBody. Kind 7 has no method here.
  void onV() { add(0); }
  void onVr(uint16_t res) { add(1).resCode = res; }
  void onVc(PBody* p) { add(2, p); }
  void onVcr(PBody* p, uint16_t res) { add(3, p).resCode = res; }
  void onVcc(PBody* p, IConnectionBase* link) { add(4, p).link = link; }
  void onVccr(PBody* p, IConnectionBase* link, uint16_t res) {
    Call& c = add(5, p);
    c.link = link;
    c.resCode = res;
  }
  void onVccrq(PBody* p, IConnectionBase* link, uint16_t res, core::Request* req) {
    Call& c = add(6, p);
    c.link = link;
    c.resCode = res;
    c.request = req;
  }
  void onVkc(const std::string& key, PBody* p) { add(8, p).key = key; }
  void onVkcr(const std::string& key, PBody* p, uint16_t res) {
    Call& c = add(9, p);
    c.key = key;
    c.resCode = res;
  }
  void onVk(const std::string& key) { add(10).key = key; }
  void onVuc(uint32_t uid, PBody* p) { add(11, p).id = uid; }
  void onVucr(uint32_t uid, PBody* p, uint16_t res) {
    Call& c = add(12, p);
    c.id = uid;
    c.resCode = res;
  }
  void onVu(uint32_t uid) { add(13).id = uid; }
  void onVsc(uint32_t sid, PBody* p) { add(14, p).id = sid; }
  void onVlc(std::vector<uint32_t>& list, PBody* p) { add(15, p).list = list; }
  void onVulc(uint32_t uid, std::vector<uint32_t>& list, PBody* p) {
    Call& c = add(16, p);
    c.id = uid;
    c.list = list;
  }

  void onNested(PNested* p) {
    // Recorded before the decoding, so the call counts even when unmarshal throws.
    add(2);
    sox::Unpack up(p->inner.data(), p->inner.size());
    PBody inner;
    inner.unmarshal(up);  // may throw UnpackError out of the handler
  }
  void onThrow() { throw std::logic_error("handler failure"); }

  static const protocol::FormTemplate& forms() {
    using namespace protocol;
    // Built once and shared by the owners: it names methods but no object, and the target comes in
    // later through FormEntries. The entries numbered 40 and up serve single tests and do not
    // follow the kind + 1 numbering.
    static const FormTemplate t{
        formEntry<PBody, fpt_fun_v, &Owner::onV>(uriOf(1, 2)),
        formEntry<PBody, fpt_fun_vr, &Owner::onVr>(uriOf(2, 2)),
        formEntry<PBody, fpt_fun_vc, &Owner::onVc>(uriOf(3, 2)),
        formEntry<PBody, fpt_fun_vcr, &Owner::onVcr>(uriOf(4, 2)),
        formEntry<PBody, fpt_fun_vcc, &Owner::onVcc>(uriOf(5, 2)),
        formEntry<PBody, fpt_fun_vccr, &Owner::onVccr>(uriOf(6, 2)),
        formEntry<PBody, fpt_fun_vccrq, &Owner::onVccrq>(uriOf(7, 2)),
        formEntry<PBody, fpt_vkc, &Owner::onVkc>(uriOf(9, 2)),
        formEntry<PBody, fpt_vkcr, &Owner::onVkcr>(uriOf(10, 2)),
        formEntry<PBody, fpt_vk, &Owner::onVk>(uriOf(11, 2)),
        formEntry<PBody, fpt_fun_vuc, &Owner::onVuc>(uriOf(12, 2)),
        formEntry<PBody, fpt_fun_vucr, &Owner::onVucr>(uriOf(13, 2)),
        formEntry<PBody, fpt_fun_vu, &Owner::onVu>(uriOf(14, 2)),
        formEntry<PBody, fpt_fun_vsc, &Owner::onVsc>(uriOf(15, 2)),
        formEntry<PBody, fpt_fun_vlc, &Owner::onVlc>(uriOf(16, 2)),
        formEntry<PBody, fpt_fun_vulc, &Owner::onVulc>(uriOf(17, 2)),
        // Bodiless entries.
        formEntry<void, fpt_fun_v, &Owner::onV>(uriOf(40, 2)),
        formEntry<void, fpt_fun_vc, &Owner::onVc>(uriOf(41, 2)),
        formEntry<void, fpt_fun_vcr, &Owner::onVcr>(uriOf(42, 2)),
        formEntry<PNested, fpt_fun_vc, &Owner::onNested>(uriOf(50, 2)),
        formEntry<void, fpt_fun_v, &Owner::onThrow>(uriOf(51, 2)),
    };
    return t;
  }

 private:
  // Returns a reference into calls so that the handler can fill in the rest. It holds only until
  // the next add(), which may move the elements.
  Call& add(int kind, PBody* p = nullptr) {
    calls.emplace_back();
    Call& c = calls.back();
    c.kind = kind;
    c.packet = p;
    if (p != nullptr)
      c.value = p->value;
    return c;
  }
};

// A handler that knows its sender, as a derived intake may.
class KnownSenderHandler : public protocol::WinDataHandler {
 public:
  uint32_t getUid(core::Request&, IConnectionBase*) override { return 77; }
  uint32_t getSid(core::Request&, IConnectionBase*) override { return 88; }
  void fillUidList(std::vector<uint32_t>& list) override { list = {1, 2}; }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { log.clear(); }

  // The copy is kept in the fixture so that it lives on after registration. Each call replaces the
  // previous copy, so only one handler registered here should be in use at a time.
  void registerOwner(protocol::WinDataHandler& h) {
    entries = std::make_unique<protocol::FormEntries>(Owner::forms(), &owner);
    h.addFormEntries(entries->data(), &owner);
  }
  void deliver(protocol::WinDataHandler& h, const std::string& wire,
               IConnectionBase* link = nullptr) {
    h.onRawData(wire.data(), static_cast<uint32_t>(wire.size()), link);
  }

  WireLogCapture log;
  Owner owner;
  std::unique_ptr<protocol::FormEntries> entries;
};

// An address used only for comparison: no object lives there, so code reached with it must not
// follow the pointer.
IConnectionBase* const kLink = reinterpret_cast<IConnectionBase*>(0x1000);

TEST_F(DispatchTest, EveryKindWithAndWithoutPacket) {
  struct Case {
    int kind;
    uint16_t resCode;
    bool knownSender;
    bool called;
    bool withPacket;
    const char* logLine;  // level-3 line, or null
  };
  // A code other than 200 withholds the packet even though a full body is sent. Handlers that can
  // do without it still run and get null, such as kind 3 at 404; kinds 2, 4, 8, 11, 12 and 14 are
  // skipped with a line instead.
  const Case cases[] = {
      {0, 200, false, true, false, nullptr},
      {0, 404, false, true, false, nullptr},
      {1, 404, false, true, false, nullptr},
      {2, 200, false, true, true, nullptr},
      {2, 404, false, false, false, "fpt_fun_vc uri:770 is resCode:404"},
      {3, 200, false, true, true, nullptr},
      {3, 404, false, true, false, nullptr},
      {4, 200, false, true, true, nullptr},
      {4, 403, false, false, false, "fpt_fun_vcc uri:1282 is resCode:403"},
      {5, 200, false, true, true, nullptr},
      {5, 500, false, true, false, nullptr},
      {6, 200, false, true, true, nullptr},
      {6, 404, false, true, false, nullptr},
      {8, 200, false, true, true, nullptr},
      {8, 404, false, false, false, "fpt_vkc uri:2306 is resCode:404"},
      {9, 404, false, true, false, nullptr},
      {10, 404, false, true, false, nullptr},
      // The plain handler never knows a uid or sid: those kinds are skipped without a line...
      {11, 200, false, false, false, nullptr},
      {12, 200, false, false, false, nullptr},
      {13, 200, false, false, false, nullptr},
      {14, 200, false, false, false, nullptr},
      {16, 200, false, false, false, nullptr},
      // ...but the no-packet lines come first.
      {11, 404, false, false, false, "fpt_fun_vuc uri:3074 is resCode:404"},
      {12, 404, false, false, false, "fpt_fun_vucr uri:3330 is resCode:404"},
      {14, 404, false, false, false, "fpt_fun_vsc uri:3842 is resCode:404"},
      {15, 200, false, true, true, nullptr},
      {15, 404, false, true, false, nullptr},
      {11, 200, true, true, true, nullptr},
      {12, 200, true, true, true, nullptr},
      {12, 404, true, false, false, "fpt_fun_vucr uri:3330 is resCode:404"},
      {13, 404, true, true, false, nullptr},
      {14, 200, true, true, true, nullptr},
      {15, 200, true, true, true, nullptr},
      {16, 200, true, true, true, nullptr},
      {16, 404, true, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " resCode " + std::to_string(c.resCode) +
                 (c.knownSender ? " known sender" : ""));
    // The owner and the log live through the whole table, so both are emptied for each row, while
    // the handlers are new and see one registration.
    owner.calls.clear();
    log.clear();
    protocol::WinDataHandler plain;
    KnownSenderHandler known;
    protocol::WinDataHandler& h = c.knownSender ? known : plain;
    registerOwner(h);
    // For kind 2 this gives 3 * 256 + 2 = 770, the number in its expected line; kind 4 gives 1282
    // and kind 8 gives 2306.
    const uint32_t uri = uriOf(c.kind + 1, 2);
    deliver(h, goodBody(uri, c.resCode), kLink);

    ASSERT_EQ(owner.calls.size(), c.called ? 1u : 0u);
    if (c.called) {
      const Call& call = owner.calls[0];
      EXPECT_EQ(call.kind, c.kind);
      EXPECT_EQ(call.packet != nullptr, c.withPacket);
      if (c.withPacket) {
        EXPECT_EQ(call.value, 1234u);
      }
      if (c.kind == 1 || c.kind == 3 || c.kind == 5 || c.kind == 6 || c.kind == 9 || c.kind == 12) {
        EXPECT_EQ(call.resCode, c.resCode);
      }
      if (c.kind >= 4 && c.kind <= 6) {
        EXPECT_EQ(call.link, kLink);
      }
      if (c.kind == 6) {
        EXPECT_NE(call.request, nullptr);
      }
      if (c.kind >= 8 && c.kind <= 10) {
        EXPECT_EQ(call.key, "");
      }
      if (c.kind >= 11 && c.kind <= 13) {
        EXPECT_EQ(call.id, 77u);
      }
      if (c.kind == 16) {
        EXPECT_EQ(call.id, 77u);
      }
      if (c.kind == 14) {
        EXPECT_EQ(call.id, 88u);
      }
      // Kind 15 runs without a known sender and then gets an empty list; kind 16 needs a uid as
      // well, so it gets here only with a known one.
      if (c.kind == 15 || c.kind == 16) {
        EXPECT_EQ(call.list,
                  c.knownSender ? std::vector<uint32_t>({1, 2}) : std::vector<uint32_t>{});
      }
    }
    std::vector<WireLogCapture::Line> expectLog;
    if (c.logLine != nullptr)
      expectLog.emplace_back(3, c.logLine);
    if (c.kind == 12 && c.called) {
      expectLog.emplace_back(1, "[WinDataHandler::dispatchMessage] uid:77 uri:13|2");
    }
    // The whole log is compared, so an extra line from registration or dispatch fails the row too.
    EXPECT_EQ(log.all(), expectLog);
  }
}

TEST_F(DispatchTest, ShortDatagramVanishesAndTenBytesDispatch) {
  protocol::WinDataHandler h;
  registerOwner(h);
  const std::string ten = wirePacket(uriOf(40, 2), 200, sox::Voidmable());
  ASSERT_EQ(ten.size(), 10u);
  // Nine bytes, and a null pointer with length 0, are dropped with no line at all, unlike the
  // undecodable packets below. Ten bytes are a header alone, which is enough for a bodiless entry.
  deliver(h, ten.substr(0, 9));
  h.onRawData(nullptr, 0, nullptr);
  EXPECT_TRUE(owner.calls.empty());
  EXPECT_TRUE(log.all().empty());
  deliver(h, ten);
  ASSERT_EQ(owner.calls.size(), 1u);
  EXPECT_EQ(owner.calls[0].kind, 0);
}

TEST_F(DispatchTest, BodilessPacketNeverReachesAPacketOnlyHandler) {
  protocol::WinDataHandler h;
  registerOwner(h);
  // The packet is missing because the entry has no body type, not because of the code. The line
  // still names resCode 200, and its URI is 41 * 256 + 2 = 10498.
  deliver(h, wirePacket(uriOf(41, 2), 200, sox::Voidmable()));
  EXPECT_TRUE(owner.calls.empty());
  EXPECT_EQ(log.all(),
            (std::vector<WireLogCapture::Line>{{3, "fpt_fun_vc uri:10498 is resCode:200"}}));
  // This entry's handler also takes the code, so it does run and gets null for the packet.
  deliver(h, wirePacket(uriOf(42, 2), 200, sox::Voidmable()));
  ASSERT_EQ(owner.calls.size(), 1u);
  EXPECT_EQ(owner.calls[0].packet, nullptr);
  EXPECT_EQ(owner.calls[0].resCode, 200);
}

TEST_F(DispatchTest, UndecodableAndUnknownPacketsAreLoggedAndDropped) {
  protocol::WinDataHandler h;
  registerOwner(h);
  const std::string good = goodBody(uriOf(3, 2));
  struct Case {
    const char* name;
    std::string wire;
    WireLogCapture::Line line;
  };
  // Byte 14 begins the string's length, after 10 header bytes and 4 of value. Writing 0x40 there
  // makes the length at least 64, while only the 4 letters of "body" follow.
  std::string longString = good;
  longString[14] = static_cast<char>(0x40);  // string length larger than the data
  std::string unknown = goodBody(uriOf(312, 2));
  const Case cases[] = {
      {"one byte short", good.substr(0, good.size() - 1), {1, "Unpack error, uri: 3 - 2"}},
      {"header only", good.substr(0, 10), {1, "Unpack error, uri: 3 - 2"}},
      {"length larger than the data", longString, {1, "Unpack error, uri: 3 - 2"}},
      {"unknown URI", unknown, {4, "not find request entry: 312 - 2"}},
  };
  for (const Case& c : cases) {
    log.clear();
    deliver(h, c.wire);
    EXPECT_TRUE(owner.calls.empty()) << c.name;
    EXPECT_EQ(log.all(), std::vector<WireLogCapture::Line>{c.line}) << c.name;
  }
  // The length field is not compared with the byte count.
  std::string lying = good;
  // Byte 0 belongs to the length field. Nothing was called in the loop, so the count of 1 below is
  // this packet's.
  lying[0] = 99;
  deliver(h, lying);
  EXPECT_EQ(owner.calls.size(), 1u);
}

TEST_F(DispatchTest, NestedDecodeFailureInAHandlerIsCaughtOtherErrorsPassOn) {
  protocol::WinDataHandler h;
  registerOwner(h);
  PNested n;
  // Two bytes cannot fill even the four of value, so unmarshal throws inside onNested. The
  // dispatcher catches that and logs the outer URI, 50, since the inner data has none.
  n.inner = "\x01\x02";  // too short for PBody
  deliver(h, wirePacket(uriOf(50, 2), 200, n));
  EXPECT_EQ(owner.calls.size(), 1u);
  EXPECT_EQ(log.all(), (std::vector<WireLogCapture::Line>{{1, "Unpack error, uri: 50 - 2"}}));
  // A logic_error is not a decode error, so it leaves onRawData and reaches the caller.
  EXPECT_THROW(deliver(h, wirePacket(uriOf(51, 2), 200, sox::Voidmable())), std::logic_error);
}

TEST_F(DispatchTest, LaterRegistrationWinsAndIsLoggedOnce) {
  protocol::WinDataHandler h;
  Owner first;
  Owner second;
  protocol::FormEntries a(Owner::forms(), &first);
  protocol::FormEntries b(Owner::forms(), &second);
  h.addFormEntries(a.data(), &first);
  EXPECT_TRUE(log.all().empty());
  // Only 66|7 again.
  protocol::FormTemplate one{
      protocol::formEntry<void, protocol::fpt_fun_v, &Owner::onV>(uriOf(66, 7))};
  // Both copies come from a table with a single URI, so registering the second one collides
  // exactly once and gives one line.
  protocol::FormEntries c(one, &first);
  protocol::FormEntries d(one, &second);
  h.addFormEntries(c.data(), &first);
  log.clear();
  h.addFormEntries(d.data(), &second);
  EXPECT_EQ(log.all(), (std::vector<WireLogCapture::Line>{{4, "dupicate form entry"}}));
  deliver(h, wirePacket(uriOf(66, 7), 200, sox::Voidmable()));
  EXPECT_TRUE(first.calls.empty());
  EXPECT_EQ(second.calls.size(), 1u);
  (void)b;
}

TEST_F(DispatchTest, RegistrationSetsTheTargetAndNullTargetIsLogged) {
  protocol::WinDataHandler h;
  protocol::FormEntries copy(Owner::forms(), nullptr);
  // Registering without a target is accepted. The lack shows only when a packet arrives, which is
  // then logged at level 1 and dropped.
  h.addFormEntries(copy.data(), nullptr);
  deliver(h, goodBody(uriOf(1, 2)));
  EXPECT_EQ(log.all(), (std::vector<WireLogCapture::Line>{{1, "target is null uri: 1 - 2"}}));

  protocol::WinDataHandler h2;
  h2.addFormEntries(copy.data(), &owner);  // the given target replaces the copy's
  deliver(h2, goodBody(uriOf(1, 2)));
  EXPECT_EQ(owner.calls.size(), 1u);
}

TEST_F(DispatchTest, TemplateOutlivesItsInstances) {
  // Each round destroys the handler, then the copy, then its owner. The second round finds the
  // static table still usable, so freeing a copy does not take the template's entries with it.
  for (int round = 0; round < 2; ++round) {
    auto o = std::make_unique<Owner>();
    auto copy = std::make_unique<protocol::FormEntries>(Owner::forms(), o.get());
    protocol::WinDataHandler h;
    h.addFormEntries(copy->data(), o.get());
    deliver(h, goodBody(uriOf(3, 2)));
    ASSERT_EQ(o->calls.size(), 1u);
    EXPECT_EQ(o->calls[0].value, 1234u);
  }
}

TEST_F(DispatchTest, UnusedKindsDoNothing) {
  protocol::WinDataHandler h;
  for (uint32_t kind : {7u, 17u, 18u, 99u}) {
    // The second entry stays at its defaults and ends the table, since addFormEntries is given no
    // count. No FormEntries owns this table, so the test deletes the handle itself, after the
    // delivery.
    protocol::FormEntry table[2];
    table[0] = protocol::formEntry<void, protocol::fpt_fun_v, &Owner::onV>(uriOf(70, 2));
    // A working entry is built first and only its kind is changed, so the kind alone explains why
    // onV is not called.
    table[0].kind = static_cast<FormFuncType>(kind);
    h.addFormEntries(table, &owner);
    deliver(h, wirePacket(uriOf(70, 2), 200, sox::Voidmable()));
    delete table[0].handle;
  }
  EXPECT_TRUE(owner.calls.empty());
}

// A derived intake replaces onData; onRawData reaches it with the header already read.
TEST_F(DispatchTest, RawDataGoesThroughTheVirtualIntake) {
  struct Intake : protocol::WinDataHandler {
    uint32_t seenUri = 0;
    IConnectionBase* seenLink = nullptr;
    // No entries are registered, yet a packet for 9|9 still arrives here, with its URI read and
    // its link passed on unchanged: the table lookup belongs to the onData that this one replaces.
    void onData(const protocol::LinkRequest& lr) override {
      seenUri = lr.req->uri;
      seenLink = lr.conn;
    }
  } intake;
  deliver(intake, goodBody(uriOf(9, 9)), kLink);
  EXPECT_EQ(intake.seenUri, uriOf(9, 9));
  EXPECT_EQ(intake.seenLink, kLink);
}

}  // namespace

/*
 * Checks both ends of the packet framing: OutPacket puts a ten-byte header in front of a
 * marshalled body, and Request reads such bytes back. The request tests mostly get their input
 * from wirePacket, so sender and receiver are tested against each other, while literal byte
 * strings pin the layout itself. A Request needs unpackHeader before bindForm, which decodes the
 * body through a form handle. The packet made there belongs to the request, and PBody::live counts
 * instances to prove that it is freed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/wire/log_capture.h"
#include "wire/form_handle.h"
#include "wire/packet.h"

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b)
    s.push_back(static_cast<char>(v));
  return s;
}

constexpr uint32_t kUri = (312 << 8) | 2;  // 312|2 = 79874

struct PBody : sox::Marshallable {
  uint32_t value = 0;
  std::string text;
  static int live;
  PBody() { ++live; }
  // The copy constructor must count too, because the destructor decrements for copies as well;
  // otherwise live would drift below the true number.
  PBody(const PBody& o) : sox::Marshallable(o), value(o.value), text(o.text) { ++live; }
  ~PBody() override { --live; }
  void marshal(sox::Pack& pk) const override { pk << value << text; }
  void unmarshal(const sox::Unpack& up) override { up >> value >> text; }
};
int PBody::live = 0;

struct PFour : sox::Marshallable {
  uint32_t v = 0xDDCCBBAA;
  void marshal(sox::Pack& pk) const override { pk << v; }
  void unmarshal(const sox::Unpack& up) override { up >> v; }
};

// resCode has to be set before packHeader, which writes it into the header. The explicit size in
// the return keeps the zero bytes that a C string would stop at.
std::string wirePacket(uint32_t uri, uint16_t resCode, const sox::Marshallable& body) {
  core::OutPacket out(uri, body);
  out.resCode = resCode;
  out.packHeader();
  return std::string(out.data(), out.packetSize());
}

TEST(OutPacketTest, HeaderWrittenInFrontOfTheBody) {
  core::OutPacket out(kUri, PFour());
  EXPECT_EQ(out.headerSize(), 10u);
  EXPECT_EQ(out.bodySize(), 4u);
  EXPECT_EQ(std::string(out.data(), 10), std::string(10, '\0'));  // the gap before packHeader
  out.packHeader();
  // Little-endian fields: length 14 (0x0E) in four bytes, uri 79874 = 0x00013802 in four, result
  // 200 (0xC8) in two, then the body. The length counts the header too: 10 + 4.
  const std::string expect =
      bytes({0x0E, 0, 0, 0, 0x02, 0x38, 0x01, 0x00, 0xC8, 0x00, 0xAA, 0xBB, 0xCC, 0xDD});
  EXPECT_EQ(std::string(out.data(), out.packetSize()), expect);
  EXPECT_EQ(out.length, 14u);
  out.packHeader();  // again: the same bytes, nothing appended
  EXPECT_EQ(std::string(out.data(), out.packetSize()), expect);
}

TEST(OutPacketTest, BodilessPacketIsTenBytes) {
  core::OutPacket out(0x0107, sox::Voidmable());
  out.packHeader();
  EXPECT_EQ(out.bodySize(), 0u);
  EXPECT_EQ(std::string(out.data(), out.packetSize()),
            bytes({10, 0, 0, 0, 0x07, 0x01, 0, 0, 0xC8, 0}));
}

TEST(OutPacketTest, BodyThatCannotBeBuiltIsLoggedAndNotSent) {
  WireLogCapture log;
  PBody body;
  body.text.assign(65536, 'x');
  EXPECT_THROW(core::OutPacket(kUri, body), sox::PackError);
  EXPECT_EQ(core::makeOutPacket(kUri, body), nullptr);
  // One line in total: the throwing constructor logs nothing, and makeOutPacket turns the same
  // error into a log line and a null result.
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_EQ(log.all()[0], (WireLogCapture::Line{4, "Pack error, uri: 312 - 2"}));

  body.text.resize(65535);
  auto ok = core::makeOutPacket(kUri, body);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->bodySize(), 4u + 2u + 65535u);
}

TEST(RequestTest, HeaderAndBodyReadInPlace) {
  PBody b;
  b.value = 42;
  b.text = "hi";
  const std::string wire = wirePacket(kUri, 200, b);
  misc::FormHandleT<PBody> handle;  // outlives the request, as the static templates do
  core::Request req(wire.data(), static_cast<uint32_t>(wire.size()));
  EXPECT_EQ(req.resCode, 200);  // until the header is read
  req.unpackHeader();
  EXPECT_EQ(req.length, wire.size());
  EXPECT_EQ(req.uri, kUri);
  EXPECT_TRUE(req.isResOk());
  EXPECT_EQ(req.unpack().data(), wire.data() + 10);
  EXPECT_EQ(req.getKey(), "");
  EXPECT_EQ(core::readPacketLength(wire.data(), wire.size()), wire.size());
  EXPECT_EQ(core::readPacketLength(wire.data(), 3), 0u);

  EXPECT_FALSE(req.bindForm(nullptr));
  ASSERT_TRUE(req.bindForm(&handle));
  auto* p = static_cast<PBody*>(req.packet());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->value, 42u);
  EXPECT_EQ(p->text, "hi");
}

TEST(RequestTest, ShortHeaderThrows) {
  // Nine bytes, one less than a header: the high byte of the result code is missing.
  const std::string wire = bytes({10, 0, 0, 0, 1, 0, 0, 0, 200});
  core::Request req(wire.data(), static_cast<uint32_t>(wire.size()));
  EXPECT_THROW(req.unpackHeader(), sox::UnpackError);
}

TEST(RequestTest, ResultOtherThan200CreatesNoPacket) {
  const std::string wire = wirePacket(kUri, 404, PFour());
  core::Request req(wire.data(), static_cast<uint32_t>(wire.size()));
  req.unpackHeader();
  EXPECT_EQ(req.resCode, 404);
  EXPECT_FALSE(req.isResOk());
  misc::FormHandleT<PFour> handle;
  // True here does not mean that a packet exists: with a result of 404 the body bytes are left
  // undecoded, so callers must also test packet() for null.
  EXPECT_TRUE(req.bindForm(&handle));
  EXPECT_EQ(req.packet(), nullptr);
  EXPECT_FALSE(core::isResOk(403));
}

TEST(RequestTest, CopiedRequestOutlivesTheCallersBytes) {
  PBody b;
  b.value = 7;
  b.text = "copy";
  auto wire = std::make_unique<std::string>(wirePacket(kUri, 200, b));
  misc::FormHandleT<PBody> handle;
  core::Request req(wire->data(), static_cast<uint32_t>(wire->size()), true);
  EXPECT_NE(req.bytes(), wire->data());
  // Wiping the source before freeing it makes a request that still pointed there read zeros
  // instead of the right values.
  std::memset(wire->data(), 0, wire->size());
  wire.reset();
  req.unpackHeader();
  EXPECT_EQ(req.uri, kUri);
  req.bindForm(&handle);
  ASSERT_NE(req.packet(), nullptr);
  EXPECT_EQ(static_cast<PBody*>(req.packet())->text, "copy");
}

TEST(FormHandleTest, PacketsAreFreedByTheRequestAndOnFailedDecode) {
  PBody b;
  b.text = "abc";
  const std::string wire = wirePacket(kUri, 200, b);
  const int before = PBody::live;
  misc::FormHandleT<PBody> handle;
  {
    core::Request req(wire.data(), static_cast<uint32_t>(wire.size()));
    req.unpackHeader();
    req.bindForm(&handle);
    EXPECT_EQ(PBody::live, before + 1);
  }
  EXPECT_EQ(PBody::live, before);

  // One byte short: the half-decoded packet is deleted and the error passes on.
  core::Request cut(wire.data(), static_cast<uint32_t>(wire.size() - 1));
  // The header is intact, so it still reads. The body then asks for three bytes of text and finds
  // only "ab", after the packet has already been created.
  cut.unpackHeader();
  EXPECT_THROW(cut.bindForm(&handle), sox::UnpackError);
  EXPECT_EQ(cut.packet(), nullptr);
  EXPECT_EQ(PBody::live, before);

  // The void handle makes no packet and consumes no input, and both handles accept
  // destroy(nullptr).
  misc::VoidFormHandle none;
  sox::Unpack up(wire.data(), wire.size());
  EXPECT_EQ(none.handle(up), nullptr);
  EXPECT_EQ(up.size(), wire.size());
  none.destroy(nullptr);
  handle.destroy(nullptr);
}

}  // namespace

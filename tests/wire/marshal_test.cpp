/*
 * Pins the byte format written by Pack and read by Unpack, and the growth rules of the BlockBuffer
 * beneath them. The helpers carry most tests: packed turns a value into bytes, unpacked reverses
 * it, expectRoundTrip joins the two, and unpackErrorText reports which read failed on bad input.
 * Expected bytes are spelled out where the layout matters, since a round trip alone would miss an
 * error made the same way on both sides. Later tests cover containers, the property bag, shared
 * buffers and size limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packing/block_buffer.h"
#include "packing/pack.h"
#include "wire/properties.h"

namespace {

using sox::BlockBuffer;
using sox::Pack;
using sox::Unpack;

// Taking ints lets callers list values above 127, such as 0xFF, which brace initialization would
// reject as narrowing where char is signed.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b)
    s.push_back(static_cast<char>(v));
  return s;
}

template <class T>
std::string packed(const T& v) {
  // Pack writes into buf, which ends with this call, so the result has to be copied out into a
  // string.
  BlockBuffer<> buf;
  Pack pk(buf);
  pk << v;
  return std::string(pk.data(), pk.size());
}

// Reads one T from the start of wire and stores the number of unread bytes in left, if given. When
// the read throws, left is not written.
template <class T>
T unpacked(const std::string& wire, size_t* left = nullptr) {
  Unpack up(wire.data(), wire.size());
  T v{};
  up >> v;
  if (left != nullptr)
    *left = up.size();
  return v;
}

template <class T>
void expectRoundTrip(const T& v) {
  const std::string wire = packed(v);
  // A non-zero start value, so that the zero expected below can only come from unpacked.
  size_t left = 99;
  EXPECT_EQ(unpacked<T>(wire, &left), v);
  EXPECT_EQ(left, 0u);
}

// Returns the message of the UnpackError that read raises, or "no error", which makes a read that
// wrongly succeeds show up as a plain text mismatch. Since read is a function pointer, only
// lambdas without captures can be passed.
std::string unpackErrorText(const std::string& wire, void (*read)(const Unpack&)) {
  Unpack up(wire.data(), wire.size());
  try {
    read(up);
  } catch (const sox::UnpackError& e) {
    return e.what();
  }
  return "no error";
}

// A record of the kind a packet body holds, used for the malformed-input table.
struct Record : sox::Marshallable {
  uint32_t id = 0;
  std::string name;
  std::vector<uint16_t> ports;
  std::map<uint32_t, std::string> tags;
  uint64_t stamp = 0;
  bool flag = false;

  // The order of the fields is the wire format: nothing in the bytes names them, so unmarshal must
  // read them in the same order. The offsets in the malformed-input table depend on it too.
  void marshal(Pack& pk) const override { pk << id << name << ports << tags << stamp << flag; }
  void unmarshal(const Unpack& up) override { up >> id >> name >> ports >> tags >> stamp >> flag; }
  bool operator==(const Record& o) const {
    return id == o.id && name == o.name && ports == o.ports && tags == o.tags && stamp == o.stamp &&
           flag == o.flag;
  }
};

// The lengths and values here fix the byte offsets used by MalformedRecordTable, and its map case
// even reads the bytes of stamp as a key and a length. Change them together.
Record sampleRecord() {
  Record r;
  r.id = 0x01020304;
  r.name = "abc";
  r.ports = {80, 443};
  r.tags = {{7, "x"}};
  r.stamp = 0x1122334455667788ull;
  r.flag = true;
  return r;
}

// ---- primitives ----

TEST(MarshalPrimitives, RoundTripEveryIntegerBoolAndString) {
  expectRoundTrip<uint8_t>(0xAB);
  expectRoundTrip<int8_t>(-5);
  expectRoundTrip<char>('z');
  expectRoundTrip<uint16_t>(0xBEEF);
  expectRoundTrip<int16_t>(-30000);
  expectRoundTrip<uint32_t>(0xDEADBEEF);
  expectRoundTrip<int32_t>(-123456789);
  expectRoundTrip<uint64_t>(0xFEDCBA9876543210ull);
  expectRoundTrip<int64_t>(-1234567890123ll);
  expectRoundTrip<bool>(true);
  expectRoundTrip<bool>(false);
  expectRoundTrip<std::string>("");
  // The explicit length keeps all four bytes; without it the string would end at the embedded
  // zero.
  expectRoundTrip<std::string>(std::string("a\0b\xff", 4));
}

TEST(MarshalPrimitives, ExactLittleEndianBytes) {
  EXPECT_EQ(packed<uint16_t>(0x0102), bytes({0x02, 0x01}));
  EXPECT_EQ(packed<uint32_t>(0x01020304), bytes({0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(packed<uint64_t>(0x0000000100000002ull), bytes({2, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(packed<bool>(true), bytes({1}));
  EXPECT_EQ(packed<std::string>(""), bytes({0, 0}));
  EXPECT_EQ(packed<std::string>("hi"), bytes({2, 0, 'h', 'i'}));
  // A container count takes four bytes even when it is zero, while the length of a short string
  // takes two.
  EXPECT_EQ(packed(std::vector<uint32_t>{}), bytes({0, 0, 0, 0}));
}

TEST(MarshalPrimitives, LongStringAndRawBytes) {
  BlockBuffer<> buf;
  Pack pk(buf);
  // push_varstr32 writes a four-byte length, but push_bytes writes none, so the reader below must
  // already know that "xy" is two bytes long.
  pk.push_varstr32("hello", 5).push_bytes("xy", 2).push_varstr32("", 0);
  EXPECT_EQ(std::string(pk.data(), pk.size()),
            bytes({5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 'x', 'y', 0, 0, 0, 0}));
  Unpack up(pk.data(), pk.size());
  EXPECT_EQ(up.pop_varstr32(), "hello");
  EXPECT_EQ(std::string(up.pop_fetch_ptr(2), 2), "xy");
  const sox::Varstr empty = up.pop_varstr32_ptr();
  EXPECT_EQ(empty.size, 0u);
  EXPECT_TRUE(up.empty());
}

TEST(MarshalPrimitives, ViewsPointIntoTheReceivedBytes) {
  const std::string wire = bytes({3, 0, 'a', 'b', 'c', 9, 8, 7, 6});
  Unpack up(wire.data(), wire.size());
  // The result is a view into wire, not a copy, so it is valid only while wire lives. It starts at
  // offset 2, just after the two-byte length.
  const sox::Varstr s = up.pop_varstr_ptr();
  EXPECT_EQ(s.data, wire.data() + 2);
  EXPECT_EQ(s.view(), "abc");
  EXPECT_EQ(up.peek_uint32(), 0x06070809u);
  EXPECT_EQ(up.size(), 4u);  // peek does not advance
  EXPECT_EQ(up.pop_uint32(), 0x06070809u);
}

TEST(MarshalPrimitives, NonZeroBoolByteReadsTrue) {
  EXPECT_TRUE(unpacked<bool>(bytes({7})));
  EXPECT_FALSE(unpacked<bool>(bytes({0})));
}

TEST(MarshalPrimitives, ShortStringLimit) {
  BlockBuffer<> buf;
  Pack pk(buf);
  const std::string max(65535, 'q');
  pk << max;
  // 65535 is the largest length that two bytes can hold, and the prefix itself adds 2.
  EXPECT_EQ(pk.size(), 65537u);
  EXPECT_EQ(unpacked<std::string>(std::string(pk.data(), pk.size())), max);

  const std::string tooBig(65536, 'q');
  // Taken to show that the size is checked before anything is written: a length prefix left behind
  // without its string would shift every later field.
  const uint32_t before = buf.size();
  try {
    pk << tooBig;
    FAIL() << "no PackError";
  } catch (const sox::PackError& e) {
    EXPECT_STREQ(e.what(), "push_varstr: varstr too big");
  }
  EXPECT_EQ(buf.size(), before);
}

TEST(MarshalPrimitives, LongStringBeyondTheBufferLimitWritesNothing) {
  BlockBuffer<> buf;
  Pack pk(buf);
  pk.push_uint8(1);
  // The length alone is refused: the data pointer is never read.
  char small[1] = {0};
  // 2147483648 bytes are claimed for a one-byte array, so the length has to be refused before any
  // copy. Being volatile, it is loaded at run time and the compiler cannot reason about the
  // constant.
  volatile size_t huge = size_t{1} << 31;
  EXPECT_THROW(pk.push_varstr32(small, huge), sox::PackError);
  // Only the byte pushed first is there, so no four-byte length was left behind either.
  EXPECT_EQ(buf.size(), 1u);
}

// True when p << v compiles for a T, which lets the test below assert that an overload does not
// exist.
template <class T>
concept Packable = requires(Pack& p, T v) {
  p << v;
};

TEST(MarshalPrimitives, StringLiteralDoesNotQuietlyBecomeABool) {
  // A const char* converts implicitly to bool, so a plain bool overload would accept a literal and
  // write a single byte 1 instead of the text. Both checks happen at compile time.
  static_assert(!Packable<const char*>);
  static_assert(Packable<std::string> && Packable<bool>);
}

// ---- reads that do not fit ----

TEST(MarshalReads, ShortReadThrowsNamedErrorAndKeepsTheBytes) {
  const std::string three = bytes({1, 2, 3});
  Unpack up(three.data(), three.size());
  try {
    up.pop_uint32();
    FAIL() << "no UnpackError";
  } catch (const sox::UnpackError& e) {
    EXPECT_STREQ(e.what(), "pop_uint32: not enough data");
  }
  EXPECT_EQ(up.size(), 3u);
  // The failed read consumed nothing, so a smaller read starts at the same place and takes 1 and 2
  // as 0x0201.
  EXPECT_EQ(up.pop_uint16(), 0x0201u);
}

TEST(MarshalReads, EveryReadNamesItself) {
  struct Case {
    const char* what;
    std::string wire;
    void (*read)(const Unpack&);
  };
  // The message names the primitive that ran out, not the call that was made. For pop_varstr_ptr
  // on one byte that is pop_uint16, reading the length; for pop_varstr on {5, 0, 'a'} the length 5
  // is read and pop_fetch_ptr then finds one byte.
  const Case cases[] = {
      {"pop_uint8: not enough data", "", [](const Unpack& u) { u.pop_uint8(); }},
      {"pop_uint16: not enough data", bytes({1}), [](const Unpack& u) { u.pop_uint16(); }},
      {"pop_uint32: not enough data", bytes({1, 2, 3}), [](const Unpack& u) { u.pop_uint32(); }},
      {"pop_uint64: not enough data", bytes({1, 2, 3, 4, 5, 6, 7}),
       [](const Unpack& u) { u.pop_uint64(); }},
      {"peek_uint32: not enough data", bytes({1}), [](const Unpack& u) { u.peek_uint32(); }},
      {"pop_fetch_ptr: not enough data", bytes({1}), [](const Unpack& u) { u.pop_fetch_ptr(2); }},
      // A string cut short fails on its bytes, after the length.
      {"pop_fetch_ptr: not enough data", bytes({5, 0, 'a'}),
       [](const Unpack& u) { u.pop_varstr(); }},
      {"pop_fetch_ptr: not enough data", bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}),
       [](const Unpack& u) { u.pop_varstr32(); }},
      {"pop_uint16: not enough data", bytes({5}), [](const Unpack& u) { u.pop_varstr_ptr(); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpackErrorText(c.wire, c.read), c.what) << c.what;
  }
}

TEST(MarshalReads, StringLengthIsConsumedBeforeItsBytesFail) {
  const std::string wire = bytes({5, 0, 'a', 'b'});
  Unpack up(wire.data(), wire.size());
  EXPECT_THROW(up.pop_varstr(), sox::UnpackError);
  // Unlike a single integer, a string read is not rolled back: the two length bytes are gone and
  // "ab" remains, so the same read cannot simply be tried again.
  EXPECT_EQ(up.size(), 2u);
}

// A good record, then one byte or one length changed: every case fails with the named read.
TEST(MarshalReads, MalformedRecordTable) {
  const std::string good = packed(sampleRecord());
  // Layout: id 0..3 | name len 4..5, "abc" 6..8 | ports count 9..12, 80 13..14, 443 15..16 |
  // tags count 17..20, key 21..24, len 25..26, "x" 27 | stamp 28..35 | flag 36.
  ASSERT_EQ(good.size(), 37u);
  EXPECT_EQ(unpacked<Record>(good), sampleRecord());

  // Each case keeps the first cut bytes of the good record and then, unless at is none, overwrites
  // one byte with value.
  struct Case {
    const char* name;
    size_t cut;  // bytes kept
    size_t at;   // byte to change (npos: none)
    uint8_t value;
    const char* what;  // expected error text
  };
  constexpr size_t none = std::string::npos;
  // In the changed-length cases the high byte is replaced. The string length 3 becomes 0xFF03 =
  // 65283 with 31 bytes left. The vector count becomes 0xFF000002, so the 24 bytes after it are
  // read as twelve ports and the thirteenth fails. In the map case the second entry takes key
  // 0x55667788 and length 0x3344 from stamp, with three bytes left.
  const Case cases[] = {
      {"empty input", 0, none, 0, "pop_uint32: not enough data"},
      {"inside the first integer", 2, none, 0, "pop_uint32: not enough data"},
      {"before the string length", 4, none, 0, "pop_uint16: not enough data"},
      {"inside the string", 7, none, 0, "pop_fetch_ptr: not enough data"},
      {"before the vector count", 9, none, 0, "pop_uint32: not enough data"},
      {"inside the vector", 14, none, 0, "pop_uint16: not enough data"},
      {"inside the map value", 27, none, 0, "pop_fetch_ptr: not enough data"},
      {"inside the 64-bit value", 30, none, 0, "pop_uint64: not enough data"},
      {"before the bool", 36, none, 0, "pop_uint8: not enough data"},
      {"string length larger than the data", 37, 5, 0xFF, "pop_fetch_ptr: not enough data"},
      {"vector count larger than the data", 37, 12, 0xFF, "pop_uint16: not enough data"},
      // The second entry's key and length come from the 64-bit field; its bytes are missing.
      {"map count larger than the data", 37, 20, 0x10, "pop_fetch_ptr: not enough data"},
  };
  for (const Case& c : cases) {
    std::string wire = good.substr(0, c.cut);
    // The index must lie inside the kept bytes; the cases that change a byte keep all 37.
    if (c.at != none)
      wire[c.at] = static_cast<char>(c.value);
    EXPECT_EQ(unpackErrorText(wire,
                              [](const Unpack& u) {
                                // Container reads append, so each case needs a fresh record.
                                Record r;
                                u >> r;
                              }),
              c.what)
        << c.name;
  }
}

TEST(MarshalReads, FieldsReadBeforeAFailureStay) {
  // Ten bytes hold the id (4), the name with its length (5) and one byte of the four-byte ports
  // count, where the read stops.
  std::string wire = packed(sampleRecord()).substr(0, 10);
  Record r;
  Unpack up(wire.data(), wire.size());
  EXPECT_THROW(r.unmarshal(up), sox::UnpackError);
  // A failed unmarshal leaves the object partly filled, so a caller that catches the error must
  // not take the record as complete.
  EXPECT_EQ(r.id, 0x01020304u);
  EXPECT_EQ(r.name, "abc");
}

TEST(MarshalReads, HugeCountOfEmptyRecordsIsRefused) {
  // Records without fields take no bytes, so only the guard stops a count of four billion.
  const std::string wire = bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2});
  std::vector<sox::Voidmable> v;
  Unpack up(wire.data(), wire.size());
  try {
    up >> v;
    FAIL() << "no UnpackError";
  } catch (const sox::UnpackError& e) {
    EXPECT_STREQ(e.what(), "pop_container: count larger than data");
  }
  // Two bytes follow the count, so the guard has to stop the loop after about that many elements,
  // long before 4294967295 of them use up the memory.
  EXPECT_LE(v.size(), 3u);
  // A count the data can carry is read, even of empty records.
  const std::string two = bytes({2, 0, 0, 0});
  // Elements that take no bytes are still weighed against the bytes left: after the count of 2
  // nothing remains, so it is refused, while the zero count further down passes.
  std::vector<sox::Voidmable> w;
  Unpack up2(two.data(), two.size());
  EXPECT_THROW(up2 >> w, sox::UnpackError);  // two empty records but no bytes left for them
  const std::string ok = bytes({0, 0, 0, 0});
  Unpack up3(ok.data(), ok.size());
  EXPECT_NO_THROW(up3 >> w);
}

TEST(MarshalReads, HugeCountOfIntegersFailsAtTheFirstMissingElement) {
  // The count claims 4294967295 integers, but only one follows. These elements consume input, so
  // the second read fails by itself and its message is the one reported, not that of the container
  // guard.
  const std::string wire = bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0});
  EXPECT_EQ(unpackErrorText(wire,
                            [](const Unpack& u) {
                              std::vector<uint32_t> v;
                              u >> v;
                            }),
            "pop_uint32: not enough data");
}

// ---- containers ----

struct Item : sox::Marshallable {
  uint32_t uid = 0;
  std::string nick;
  void marshal(Pack& pk) const override { pk << uid << nick; }
  void unmarshal(const Unpack& up) override { up >> uid >> nick; }
  // expectRoundTrip compares whole vectors, which needs equality on the element.
  bool operator==(const Item& o) const { return uid == o.uid && nick == o.nick; }
};

TEST(MarshalContainers, RoundTripEveryKindAndNesting) {
  expectRoundTrip(std::vector<uint32_t>{1, 2, 3});
  expectRoundTrip(std::list<std::string>{"a", "", "ccc"});
  expectRoundTrip(std::set<uint16_t>{5, 1, 9});
  expectRoundTrip(std::map<uint32_t, std::string>{{3, "c"}, {1, "a"}});
  expectRoundTrip(std::pair<uint8_t, uint64_t>{7, 1ull << 40});
  expectRoundTrip(std::vector<std::vector<uint8_t>>{{1}, {}, {2, 3}});
  // Covers an empty key and an empty inner vector next to filled ones, where a wrong count or
  // length would shift everything after it.
  expectRoundTrip(std::map<std::string, std::vector<std::pair<uint32_t, bool>>>{
      {"k", {{1, true}, {2, false}}}, {"", {}}});
  Item a;
  a.uid = 10;
  a.nick = "ten";
  Item b;
  b.uid = 20;
  expectRoundTrip(std::vector<Item>{a, b});
}

TEST(MarshalContainers, MapAndSetInKeyOrder) {
  // The entries are listed as 2, 1 but written as 1, 2, because std::map iterates in key order.
  // Equal maps therefore give equal bytes, however they were filled.
  EXPECT_EQ(packed(std::map<uint8_t, uint8_t>{{2, 20}, {1, 10}}),
            bytes({2, 0, 0, 0, 1, 10, 2, 20}));
  EXPECT_EQ(packed(std::set<uint8_t>{9, 3}), bytes({2, 0, 0, 0, 3, 9}));
}

TEST(MarshalContainers, RepeatedKeyKeepsTheFirstAndReadsAppend) {
  // Key 5 appears twice, with "a" and then "b". The first stays, and the entry already in the map
  // is not cleared, so a caller who wants only the received entries must pass an empty container.
  const std::string wire = bytes({2, 0, 0, 0, 5, 0, 0, 0, 1, 0, 'a', 5, 0, 0, 0, 1, 0, 'b'});
  std::map<uint32_t, std::string> m{{1, "old"}};
  Unpack up(wire.data(), wire.size());
  up >> m;
  EXPECT_EQ(m, (std::map<uint32_t, std::string>{{1, "old"}, {5, "a"}}));

  // The repeated 1 collapses in a set, so a count of 3 adds just two values to the 4 already
  // there.
  std::set<uint8_t> s{4};
  const std::string sw = bytes({3, 0, 0, 0, 1, 1, 2});
  Unpack su(sw.data(), sw.size());
  su >> s;
  EXPECT_EQ(s, (std::set<uint8_t>{1, 2, 4}));

  // A vector keeps repeats and puts new elements behind the old ones.
  std::vector<uint8_t> v{9};
  const std::string vw = bytes({2, 0, 0, 0, 1, 1});
  Unpack vu(vw.data(), vw.size());
  vu >> v;
  EXPECT_EQ(v, (std::vector<uint8_t>{9, 1, 1}));
}

// ---- property bag ----

TEST(MarshalProperties, RoundTripAndWireForm) {
  sox::Properties p;
  p.props[0x0102] = "v";
  p.props[7] = "";
  const std::string wire = packed(p);
  // Keys and value lengths take two bytes each, after a four-byte count. Key 7 comes before 0x0102
  // = 258 although it was added later.
  EXPECT_EQ(wire, bytes({2, 0, 0, 0, 7, 0, 0, 0, 0x02, 0x01, 1, 0, 'v'}));
  EXPECT_EQ(unpacked<sox::Properties>(wire).props, p.props);
}

TEST(MarshalProperties, LaterDuplicateWinsAndExistingKeysStay) {
  // The same kind of repeat as in the std::map test, with the opposite result: here the second
  // value for key 5 overwrites the first. Entries present before the read are kept in both.
  const std::string wire = bytes({2, 0, 0, 0, 5, 0, 1, 0, 'a', 5, 0, 1, 0, 'b'});
  sox::Properties p;
  p.props[9] = "keep";
  Unpack up(wire.data(), wire.size());
  up >> p;
  EXPECT_EQ(p.props, (sox::Properties::PropMap{{5, "b"}, {9, "keep"}}));
}

TEST(MarshalProperties, TraceOneLinePerEntryWithHexKey) {
  sox::Properties p;
  p.props[26] = "x";
  p.props[300] = "12";
  std::ostringstream os;
  // 26 prints as 1a and 300 as 12c. If trace left the stream in hexadecimal, the final 10 would
  // come out as "a".
  p.trace(os) << 10;  // the stream is back in decimal
  EXPECT_EQ(os.str(), "(1a,x)\n(12c,12)\n10");
}

TEST(MarshalBase, DefaultTraceAndPackToString) {
  // Item does not override trace, so it gets the base class text, which is compared letter for
  // letter.
  Item i;
  i.uid = 1;
  i.nick = "n";
  std::ostringstream os;
  i.trace(os);
  EXPECT_EQ(os.str(), "trace Marshallable [ not immplement ]");
  EXPECT_EQ(i.packToString(), bytes({1, 0, 0, 0, 1, 0, 'n'}));
  EXPECT_EQ(sox::Voidmable().packToString(), "");
}

// ---- Pack and BlockBuffer ----

TEST(MarshalPack, OffsetLeavesAZeroedGap) {
  BlockBuffer<> buf;
  // The offset reserves ten zero bytes before the first field. They count in buf.size() but not in
  // pk.size(), and pk.data() starts after them.
  Pack pk(buf, 10);
  EXPECT_EQ(pk.size(), 0u);
  EXPECT_EQ(buf.size(), 10u);
  EXPECT_EQ(std::string(buf.data(), 10), std::string(10, '\0'));
  pk.push_uint32(0xAABBCCDD);
  EXPECT_EQ(buf.size(), 14u);
  EXPECT_EQ(pk.size(), 4u);
  EXPECT_EQ(pk.data(), buf.data() + 10);
}

TEST(MarshalPack, PacksSharingABufferAllAppendAtTheEnd) {
  BlockBuffer<> buf;
  Pack first(buf);
  first.push_uint8(1);
  // This pack starts at offset 3: one byte is already in the buffer and two more are reserved as
  // its gap.
  Pack second(buf, 2);
  second.push_uint8(2);
  first.push_uint8(3);
  EXPECT_EQ(std::string(buf.data(), buf.size()), bytes({1, 0, 0, 2, 3}));
  // A pack's size runs from its own start to the end of the buffer, whoever wrote the bytes. So
  // first counts all five, and second counts 2 and the 3 pushed through first.
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(second.size(), 2u);
}

TEST(MarshalPack, FieldsFillAWholeBlockBeforeTheStorageMoves) {
  BlockBuffer<> buf;
  Pack pk(buf);
  pk.push_uint32(0);
  // Taken after the first push, when the buffer has a block to point to.
  const char* storage = buf.data();
  // With the one pushed above this makes 4096 integers of four bytes, exactly the 16384 bytes of
  // one block; the next single byte needs a second.
  for (uint32_t i = 1; i < 4096; ++i)
    pk.push_uint32(i);
  EXPECT_EQ(buf.size(), 16384u);
  EXPECT_EQ(buf.data(), storage);
  EXPECT_EQ(buf.blocks(), 1u);
  pk.push_uint8(1);
  EXPECT_EQ(buf.blocks(), 2u);
  EXPECT_EQ(sox::loadLe32(buf.data() + 4 * 4095), 4095u);
}

TEST(BlockBufferTest, GrowthAcrossABlockBoundaryKeepsTheBytes) {
  BlockBuffer<> buf;
  // Leaves four bytes free in the 16384-byte block, so the ten-byte append below straddles the
  // boundary.
  std::string fill(16380, 'f');
  ASSERT_TRUE(buf.append(fill.data(), fill.size()));
  EXPECT_EQ(buf.blocks(), 1u);
  const char* firstStorage = buf.data();
  ASSERT_TRUE(buf.append("0123456789", 10));
  EXPECT_EQ(buf.blocks(), 2u);
  // Growing moved the storage, so a pointer taken from data() must be fetched again after any call
  // that may add a block.
  EXPECT_NE(buf.data(), firstStorage);
  EXPECT_EQ(std::string(buf.data(), 16380), fill);
  EXPECT_EQ(std::string(buf.data() + 16380, 10), "0123456789");
  EXPECT_TRUE(buf.append(nullptr, 0));
  EXPECT_EQ(buf.size(), 16390u);
}

TEST(BlockBufferTest, ResizeFillsAndShrinksWithoutReleasing) {
  BlockBuffer<> buf;
  ASSERT_TRUE(buf.resize(4, 'x'));
  EXPECT_EQ(std::string(buf.data(), 4), "xxxx");
  // Shrinking only lowers the size and keeps the block; free() is what gives the storage back.
  ASSERT_TRUE(buf.resize(1));
  EXPECT_EQ(buf.size(), 1u);
  EXPECT_EQ(buf.blocks(), 1u);
  buf.free();
  EXPECT_EQ(buf.size(), 0u);
  EXPECT_EQ(buf.blocks(), 0u);
  EXPECT_EQ(buf.data(), nullptr);
}

// Replacing overwrites in place only when the new bytes end before the current end. Otherwise the
// buffer is cut at the position and the bytes are appended, so the result can grow, as with 8 + 3
// = 11, and a position past the end leaves no gap.
TEST(BlockBufferTest, ReplaceInPlaceCutOrAppend) {
  struct Case {
    uint32_t pos;
    std::string with;
    std::string expect;
  };
  const Case cases[] = {
      {0, "ABCD", "ABCD456789"},   // inside: overwritten in place
      {8, "XY", "01234567XY"},     // reaches the end: cut at 8, then appended
      {8, "XYZ", "01234567XYZ"},   // runs past the end
      {10, "XY", "0123456789XY"},  // at the end: appended
      {50, "XY", "0123456789XY"},  // beyond the end: appended at the end, not at 50
  };
  for (const Case& c : cases) {
    BlockBuffer<> buf;
    ASSERT_TRUE(buf.append("0123456789", 10));
    ASSERT_TRUE(buf.replace(c.pos, c.with.data(), c.with.size()));
    EXPECT_EQ(std::string(buf.data(), buf.size()), c.expect) << c.pos << " " << c.with;
  }
}

// A small limit shows the overflow paths without allocating a gigabyte.
using TinyBuffer = BlockBuffer<sox::default_block_allocator_malloc_free<16>, 2>;

TEST(BlockBufferTest, LimitIsEnforcedByEveryOperation) {
  // Two blocks of 16 bytes give a limit of 32, which the first append fills exactly.
  TinyBuffer buf;
  char block[40] = {};
  EXPECT_TRUE(buf.append(block, 32));
  EXPECT_EQ(buf.blocks(), 2u);
  EXPECT_FALSE(buf.append(block, 1));
  EXPECT_FALSE(buf.resize(33));
  // 30 + 3 = 33 is one byte over the limit, while the replace of two bytes further down ends
  // exactly at 32. Position 40 lies past the end and so counts as an append to a full buffer.
  EXPECT_FALSE(buf.replace(30, block, 3));
  EXPECT_FALSE(buf.replace(40, block, 1));
  EXPECT_EQ(buf.size(), 32u);  // nothing changed by the failures
  EXPECT_TRUE(buf.replace(30, block, 2));

  struct Case {
    void (*op)(TinyBuffer&);
    const char* what;
  };
  // The _checked forms report the same overflows by throwing a PackError that names the operation,
  // where the plain forms return false.
  const Case cases[] = {
      {[](TinyBuffer& b) { b.append_checked("x", 1); }, "append buffer overflow"},
      {[](TinyBuffer& b) { b.resize_checked(64); }, "resize buffer overflow"},
      {[](TinyBuffer& b) { b.replace_checked(31, "xyz", 3); }, "replace buffer overflow"},
  };
  for (const Case& c : cases) {
    try {
      c.op(buf);
      ADD_FAILURE() << "no PackError for " << c.what;
    } catch (const sox::PackError& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

TEST(BlockBufferTest, HugeLengthsFailInsteadOfWrapping) {
  BlockBuffer<> buf;
  ASSERT_TRUE(buf.append("0123456789", 10));
  // In 32 bits, 10 + 0xFFFFFFF6 wraps to 0 and would allocate nothing before the copy.
  EXPECT_FALSE(buf.increase_capacity(0xFFFFFFF6u));
  EXPECT_FALSE(buf.increase_capacity(UINT64_MAX));
  // Cut to 32 bits this size would be 0, and the call would pass as a shrink to nothing.
  EXPECT_FALSE(buf.resize(uint64_t{1} << 32));
  // In 64 bits 5 + (UINT64_MAX - 2) wraps to 2, which would look like an overwrite well inside the
  // ten bytes.
  EXPECT_FALSE(buf.replace(5, "x", UINT64_MAX - 2));
  // Together with the ten bytes held this asks for kMaxBytes + 1, the smallest request that must
  // fail.
  EXPECT_FALSE(buf.increase_capacity(BlockBuffer<>::kMaxBytes - 9));
  EXPECT_EQ(buf.size(), 10u);
  EXPECT_EQ(buf.blocks(), 1u);
}

}  // namespace

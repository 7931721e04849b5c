// Byte helpers for the packet tests: bodies, hex literals, little-endian builders and round
// trips.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "packing/byte_order.h"
#include "packing/pack.h"

namespace packets_test {

// The marshalled fields of a packet, without header.
inline std::string bodyOf(const sox::Marshallable& m) {
  sox::BlockBuffer<> buffer;
  sox::Pack pk(buffer, 0);
  m.marshal(pk);
  return std::string(pk.data(), pk.size());
}

// "01 00 ff" -> the three bytes; spaces and line breaks are ignored.
inline std::string hex(const std::string& text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)))
      continue;
    const int v = std::isdigit(static_cast<unsigned char>(c))
                      ? c - '0'
                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (v < 0 || v > 15)
      throw std::invalid_argument("bad hex digit");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0)
    throw std::invalid_argument("odd hex digit count");
  return out;
}

inline std::string toHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty())
      out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Builds a little-endian body field by field.
class Bytes {
 public:
  Bytes& u8(uint8_t v) {
    s_.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u16(uint16_t v) {
    char b[2];
    sox::storeLe16(b, v);
    s_.append(b, 2);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    char b[4];
    sox::storeLe32(b, v);
    s_.append(b, 4);
    return *this;
  }
  Bytes& str(const std::string& v) {
    u16(static_cast<uint16_t>(v.size()));
    s_ += v;
    return *this;
  }
  Bytes& str32(const std::string& v) {
    u32(static_cast<uint32_t>(v.size()));
    s_ += v;
    return *this;
  }
  Bytes& raw(const std::string& v) {
    s_ += v;
    return *this;
  }
  const std::string& str() const { return s_; }
  operator std::string() const { return s_; }

 private:
  std::string s_;
};

// Decodes a P from `bytes`; `left` receives the bytes not read.
template <class P>
P decode(const std::string& bytes, size_t* left = nullptr) {
  P p;
  sox::Unpack up(bytes.data(), bytes.size());
  p.unmarshal(up);
  if (left != nullptr)
    *left = up.size();
  return p;
}

// Marshals, decodes and marshals again: the decode must read every byte and the second body
// must equal the first. Returns the decoded copy.
template <class P>
P roundTrip(const P& in) {
  const std::string first = bodyOf(in);
  size_t left = 0;
  P out = decode<P>(first, &left);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(toHex(bodyOf(out)), toHex(first));
  return out;
}

// The sample's body is `expected`; it reads back whole into the same bytes; the body one byte
// short throws UnpackError.
template <class P>
void checkLayout(const char* name, const P& sample, const std::string& expected) {
  SCOPED_TRACE(name);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(toHex(bodyOf(sample)), toHex(expected));
  roundTrip(sample);
  EXPECT_THROW(decode<P>(expected.substr(0, expected.size() - 1)), sox::UnpackError);
}

// The message of the UnpackError that decoding `bytes` as P throws, or "no error".
template <class P>
std::string decodeError(const std::string& bytes) {
  try {
    decode<P>(bytes);
  } catch (const sox::UnpackError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace packets_test

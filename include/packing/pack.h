// The writer and reader of the wire encodings and the base of every packet.
//
// Encodings are little-endian without padding: integers as 1, 2, 4 or 8 bytes, bool as one
// byte, a short string as a 16-bit length and the bytes, a long string as a 32-bit length and
// the bytes, a wide string as a 32-bit byte length and that many bytes of UTF-16LE, a container
// as a 32-bit count and its elements in iteration order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "packing/block_buffer.h"
#include "packing/byte_order.h"
#include "packing/packet_error.h"

namespace sox {

// A short string never carries 65536 bytes or more.
inline constexpr size_t kMaxVarstr = 0xFFFF;

class Pack;
class Unpack;

// Base of every packet and wire record.
class SOX_API Marshallable {
 public:
  virtual void marshal(Pack& pk) const = 0;
  // Throws UnpackError on a short read; what was read before stays in the object.
  virtual void unmarshal(const Unpack& up) = 0;
  virtual ~Marshallable() = default;
  virtual std::ostream& trace(std::ostream& os) const {
    return os << "trace Marshallable [ not immplement ]";
  }

  // The marshalled fields as one string, the form in which a packet travels inside another.
  std::string packToString() const;
};

// A record without fields of its own.
class SOX_API Voidmable : public Marshallable {
 public:
  void marshal(Pack&) const override {}
  void unmarshal(const Unpack&) override {}
};

// Appends to a BlockBuffer it does not own. Several Packs may share one buffer: every push goes
// to the end of the buffer, and a Pack reports as its own the bytes from its start onwards.
class Pack {
 public:
  // The buffer is first zero-filled up to its current size + offset, which becomes the start.
  explicit Pack(BlockBuffer<>& buffer, uint32_t offset = 0) : buffer_(buffer) {
    const uint64_t start = uint64_t{buffer.size()} + offset;
    buffer.resize_checked(start);
    start_ = static_cast<uint32_t>(start);
  }
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;
  virtual ~Pack() = default;

  char* data() { return buffer_.data() + start_; }
  const char* data() const { return buffer_.data() + start_; }
  uint32_t size() const { return buffer_.size() - start_; }
  uint32_t start() const { return start_; }
  BlockBuffer<>& buffer() { return buffer_; }

  Pack& push_uint8(uint8_t v) {
    *extend(1) = static_cast<char>(v);
    return *this;
  }
  Pack& push_uint16(uint16_t v) {
    storeLe16(extend(2), v);
    return *this;
  }
  Pack& push_uint32(uint32_t v) {
    storeLe32(extend(4), v);
    return *this;
  }
  // The low 32-bit word first, then the high word: plain little-endian.
  Pack& push_uint64(uint64_t v) {
    storeLe64(extend(8), v);
    return *this;
  }
  Pack& push_bytes(const void* data, size_t n) {
    buffer_.append_checked(data, n);
    return *this;
  }
  // Refuses 65536 bytes or more before writing anything.
  Pack& push_varstr(const void* data, size_t n) {
    if (n > kMaxVarstr)
      throw PackError("push_varstr: varstr too big");
    char* at = extend(2 + n);
    storeLe16(at, static_cast<uint16_t>(n));
    if (n != 0)
      std::memcpy(at + 2, data, n);
    return *this;
  }
  Pack& push_varstr(std::string_view s) { return push_varstr(s.data(), s.size()); }
  // Any length that fits the buffer; the length field and the bytes are written together or
  // not at all.
  Pack& push_varstr32(const void* data, size_t n) {
    if (n > UINT32_MAX)
      throw PackError("append buffer overflow");
    char* at = extend(4 + uint64_t{n});
    storeLe32(at, static_cast<uint32_t>(n));
    if (n != 0)
      std::memcpy(at + 4, data, n);
    return *this;
  }
  Pack& push_varstr32(std::string_view s) { return push_varstr32(s.data(), s.size()); }
  // A u32 byte length, twice the number of code units, then the units little-endian.
  Pack& push_wstr32(std::u16string_view s) {
    if (s.size() > UINT32_MAX / 2)
      throw PackError("append buffer overflow");
    const uint64_t bytes = uint64_t{2} * s.size();
    char* at = extend(4 + bytes);
    storeLe32(at, static_cast<uint32_t>(bytes));
    char* out = at + 4;
    for (char16_t unit : s) {
      storeLe16(out, static_cast<uint16_t>(unit));
      out += 2;
    }
    return *this;
  }

 private:
  // Room for n bytes at the end, already counted in the size.
  char* extend(uint64_t n) {
    char* at = buffer_.extend(n);
    if (at == nullptr)
      throw PackError("append buffer overflow");
    return at;
  }

  BlockBuffer<>& buffer_;
  uint32_t start_ = 0;
};

// A view of a string inside the received bytes.
struct Varstr {
  const char* data = nullptr;
  size_t size = 0;

  std::string_view view() const { return {data, size}; }
  std::string str() const { return std::string(data, size); }
};

// Reads in place from bytes owned by the caller, which must outlive the reader and every view
// taken from it. Every read checks the remaining count first and throws UnpackError without
// moving the cursor when too few bytes remain. Reads are const so that a const Unpack& can be
// consumed, as every unmarshal does.
class Unpack {
 public:
  Unpack(const void* data, size_t size) : data_(static_cast<const char*>(data)), size_(size) {}
  virtual ~Unpack() { data_ = nullptr; }
  Unpack(const Unpack&) = default;
  Unpack& operator=(const Unpack&) = default;

  // Remaining bytes.
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_; }

  uint8_t pop_uint8() const {
    need(1, "pop_uint8: not enough data");
    const uint8_t v = static_cast<uint8_t>(*data_);
    advance(1);
    return v;
  }
  uint16_t pop_uint16() const {
    need(2, "pop_uint16: not enough data");
    const uint16_t v = loadLe16(data_);
    advance(2);
    return v;
  }
  uint32_t pop_uint32() const {
    need(4, "pop_uint32: not enough data");
    const uint32_t v = loadLe32(data_);
    advance(4);
    return v;
  }
  uint64_t pop_uint64() const {
    need(8, "pop_uint64: not enough data");
    const uint64_t v = loadLe64(data_);
    advance(8);
    return v;
  }
  uint32_t peek_uint32() const {
    need(4, "peek_uint32: not enough data");
    return loadLe32(data_);
  }
  // A view of the next n bytes.
  const char* pop_fetch_ptr(size_t n) const {
    need(n, "pop_fetch_ptr: not enough data");
    const char* p = data_;
    advance(n);
    return p;
  }
  // A string cut short fails after its length field has been consumed.
  Varstr pop_varstr_ptr() const {
    Varstr s;
    s.size = pop_uint16();
    s.data = pop_fetch_ptr(s.size);
    return s;
  }
  Varstr pop_varstr32_ptr() const {
    Varstr s;
    s.size = pop_uint32();
    s.data = pop_fetch_ptr(s.size);
    return s;
  }
  std::string pop_varstr() const { return pop_varstr_ptr().str(); }
  std::string pop_varstr32() const { return pop_varstr32_ptr().str(); }
  // Reads length / 2 code units; the bytes are checked before anything is allocated, and an
  // odd trailing byte is consumed and dropped.
  std::u16string pop_wstr32() const {
    const uint32_t bytes = pop_uint32();
    const char* at = pop_fetch_ptr(bytes);
    std::u16string s(bytes / 2, u'\0');
    for (char16_t& unit : s) {
      unit = static_cast<char16_t>(loadLe16(at));
      at += 2;
    }
    return s;
  }

 private:
  void need(size_t n, const char* what) const {
    if (size_ < n)
      throw UnpackError(what);
  }
  void advance(size_t n) const {
    data_ += n;
    size_ -= n;
  }

  mutable const char* data_;
  mutable size_t size_;
};

// ---- Stream insertion ----

inline Pack& operator<<(Pack& p, bool v) {
  return p.push_uint8(v ? 1 : 0);
}
inline Pack& operator<<(Pack& p, uint8_t v) {
  return p.push_uint8(v);
}
inline Pack& operator<<(Pack& p, int8_t v) {
  return p.push_uint8(static_cast<uint8_t>(v));
}
inline Pack& operator<<(Pack& p, char v) {
  return p.push_uint8(static_cast<uint8_t>(v));
}
inline Pack& operator<<(Pack& p, uint16_t v) {
  return p.push_uint16(v);
}
inline Pack& operator<<(Pack& p, int16_t v) {
  return p.push_uint16(static_cast<uint16_t>(v));
}
inline Pack& operator<<(Pack& p, uint32_t v) {
  return p.push_uint32(v);
}
inline Pack& operator<<(Pack& p, int32_t v) {
  return p.push_uint32(static_cast<uint32_t>(v));
}
inline Pack& operator<<(Pack& p, uint64_t v) {
  return p.push_uint64(v);
}
inline Pack& operator<<(Pack& p, int64_t v) {
  return p.push_uint64(static_cast<uint64_t>(v));
}
inline Pack& operator<<(Pack& p, const std::string& s) {
  return p.push_varstr(s.data(), s.size());
}
inline Pack& operator<<(Pack& p, const Marshallable& m) {
  m.marshal(p);
  return p;
}
// A string literal would otherwise quietly become a bool.
Pack& operator<<(Pack& p, const char* s) = delete;

template <class A, class B>
Pack& operator<<(Pack& p, const std::pair<A, B>& v) {
  return p << v.first << v.second;
}

// A container holds complete objects of its element type, so a record element is written and
// read without a virtual call.
template <class T>
void element_out(Pack& p, const T& e) {
  if constexpr (std::is_base_of_v<Marshallable, T>) {
    e.T::marshal(p);
  } else {
    p << e;
  }
}
template <class T>
void element_in(const Unpack& u, T& e) {
  if constexpr (std::is_base_of_v<Marshallable, T>) {
    e.T::unmarshal(u);
  } else {
    u >> e;
  }
}

template <class Container>
Pack& marshal_container(Pack& p, const Container& c) {
  p.push_uint32(static_cast<uint32_t>(c.size()));
  for (const auto& e : c)
    element_out(p, e);
  return p;
}

template <class T, class A>
Pack& operator<<(Pack& p, const std::vector<T, A>& c) {
  return marshal_container(p, c);
}
template <class T, class A>
Pack& operator<<(Pack& p, const std::list<T, A>& c) {
  return marshal_container(p, c);
}
template <class T, class C, class A>
Pack& operator<<(Pack& p, const std::set<T, C, A>& c) {
  return marshal_container(p, c);
}
template <class K, class V, class C, class A>
Pack& operator<<(Pack& p, const std::map<K, V, C, A>& c) {
  return marshal_container(p, c);
}

// ---- Stream extraction ----

inline const Unpack& operator>>(const Unpack& u, bool& v) {
  v = u.pop_uint8() != 0;
  return u;
}
inline const Unpack& operator>>(const Unpack& u, uint8_t& v) {
  v = u.pop_uint8();
  return u;
}
inline const Unpack& operator>>(const Unpack& u, int8_t& v) {
  v = static_cast<int8_t>(u.pop_uint8());
  return u;
}
inline const Unpack& operator>>(const Unpack& u, char& v) {
  v = static_cast<char>(u.pop_uint8());
  return u;
}
inline const Unpack& operator>>(const Unpack& u, uint16_t& v) {
  v = u.pop_uint16();
  return u;
}
inline const Unpack& operator>>(const Unpack& u, int16_t& v) {
  v = static_cast<int16_t>(u.pop_uint16());
  return u;
}
inline const Unpack& operator>>(const Unpack& u, uint32_t& v) {
  v = u.pop_uint32();
  return u;
}
inline const Unpack& operator>>(const Unpack& u, int32_t& v) {
  v = static_cast<int32_t>(u.pop_uint32());
  return u;
}
inline const Unpack& operator>>(const Unpack& u, uint64_t& v) {
  v = u.pop_uint64();
  return u;
}
inline const Unpack& operator>>(const Unpack& u, int64_t& v) {
  v = static_cast<int64_t>(u.pop_uint64());
  return u;
}
inline const Unpack& operator>>(const Unpack& u, std::string& s) {
  const Varstr v = u.pop_varstr_ptr();
  s.assign(v.data, v.size);
  return u;
}
inline const Unpack& operator>>(const Unpack& u, Marshallable& m) {
  m.unmarshal(u);
  return u;
}

template <class A, class B>
const Unpack& operator>>(const Unpack& u, std::pair<A, B>& v) {
  return u >> v.first >> v.second;
}

// Reads a count, then that many elements, handing each to `insert`. The container is not
// cleared and never reserved from the count: a count larger than the data fails at the first
// element that does not fit. Elements that occupy no bytes on the wire (empty records) cannot
// be bounded that way, so once more of them have been read than bytes remained at the start
// the count is refused.
template <class T, class Insert>
const Unpack& unmarshal_elements(const Unpack& u, Insert insert) {
  const uint32_t count = u.pop_uint32();
  const size_t available = u.size();
  for (uint32_t i = 0; i < count; ++i) {
    const size_t before = u.size();
    T e{};
    element_in(u, e);
    if (u.size() == before && i >= available) {
      throw UnpackError("pop_container: count larger than data");
    }
    insert(std::move(e));
  }
  return u;
}

template <class T, class A>
const Unpack& operator>>(const Unpack& u, std::vector<T, A>& c) {
  return unmarshal_elements<T>(u, [&c](T&& e) { c.push_back(std::move(e)); });
}
template <class T, class A>
const Unpack& operator>>(const Unpack& u, std::list<T, A>& c) {
  return unmarshal_elements<T>(u, [&c](T&& e) { c.push_back(std::move(e)); });
}
// A repeated key keeps the first element.
template <class T, class C, class A>
const Unpack& operator>>(const Unpack& u, std::set<T, C, A>& c) {
  return unmarshal_elements<T>(u, [&c](T&& e) { c.insert(std::move(e)); });
}
template <class K, class V, class C, class A>
const Unpack& operator>>(const Unpack& u, std::map<K, V, C, A>& c) {
  return unmarshal_elements<std::pair<K, V>>(u,
                                             [&c](std::pair<K, V>&& e) { c.insert(std::move(e)); });
}

inline std::string Marshallable::packToString() const {
  BlockBuffer<> buffer;
  Pack pk(buffer, 0);
  marshal(pk);
  return std::string(pk.data(), pk.size());
}

}  // namespace sox

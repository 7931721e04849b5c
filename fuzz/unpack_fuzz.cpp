// Reads the input with sox::Unpack, one field at a time: each step takes an operation byte and
// then decodes that kind of field from the bytes that follow. A decoded container is written
// back and read again, which must give the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "packing/pack.h"
#include "wire/properties.h"

namespace {

struct Record : sox::Marshallable {
  uint32_t id = 0;
  std::string name;
  std::vector<uint16_t> ports;
  sox::Properties props;
  void marshal(sox::Pack& pk) const override { pk << id << name << ports << props; }
  void unmarshal(const sox::Unpack& up) override { up >> id >> name >> ports >> props; }
  bool operator==(const Record& o) const {
    return id == o.id && name == o.name && ports == o.ports && props.props == o.props.props;
  }
};

template <class T>
bool equalValues(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, sox::Properties>) {
    return a.props == b.props;
  } else if constexpr (std::is_same_v<T, std::vector<sox::Voidmable>>) {
    return a.size() == b.size();
  } else {
    return a == b;
  }
}

// Decodes one T; when that succeeds, marshals it and decodes the bytes again.
template <class T>
void readAndRoundTrip(const sox::Unpack& up) {
  T value{};
  up >> value;
  sox::BlockBuffer<> buffer;
  sox::Pack pk(buffer);
  pk << value;
  sox::Unpack again(pk.data(), pk.size());
  T copy{};
  again >> copy;
  if (!again.empty() || !equalValues(value, copy))
    std::abort();
}

void step(uint8_t op, const sox::Unpack& up) {
  switch (op % 20) {
    case 0:
      up.pop_uint8();
      break;
    case 1:
      up.pop_uint16();
      break;
    case 2:
      up.pop_uint32();
      break;
    case 3:
      up.pop_uint64();
      break;
    case 4:
      up.peek_uint32();
      break;
    case 5:
      up.pop_fetch_ptr(up.pop_uint8());
      break;
    case 6:
      readAndRoundTrip<std::string>(up);
      break;
    case 7:
      up.pop_varstr32();
      break;
    case 8:
      up.pop_varstr_ptr();
      break;
    case 9:
      readAndRoundTrip<bool>(up);
      break;
    case 10:
      readAndRoundTrip<std::vector<uint32_t>>(up);
      break;
    case 11:
      readAndRoundTrip<std::list<std::string>>(up);
      break;
    case 12:
      readAndRoundTrip<std::set<uint16_t>>(up);
      break;
    case 13:
      readAndRoundTrip<std::map<uint32_t, std::string>>(up);
      break;
    case 14:
      readAndRoundTrip<std::vector<std::vector<uint8_t>>>(up);
      break;
    case 15:
      readAndRoundTrip<std::map<std::string, std::vector<std::pair<uint32_t, bool>>>>(up);
      break;
    case 16:
      readAndRoundTrip<sox::Properties>(up);
      break;
    case 17:
      readAndRoundTrip<std::vector<sox::Voidmable>>(up);
      break;
    case 18:
      readAndRoundTrip<std::vector<Record>>(up);
      break;
    case 19: {
      sox::Properties p;
      up >> p;
      std::ostringstream os;
      p.trace(os);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sox::Unpack up(data, size);
  try {
    while (!up.empty()) {
      const size_t before = up.size();
      step(up.pop_uint8(), up);
      if (up.size() >= before)
        std::abort();  // every step consumes its operation byte
    }
  } catch (const sox::UnpackError&) {
    // A short read ends the input.
  }
  return 0;
}

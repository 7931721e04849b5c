/*
 * Turns the body of a statistics record into one printable line by popping its fields in wire
 * order. describeStatRecord picks the layout from the URI; for the longer record it reads two
 * lists and then passes the same Unpack to rttStatText, which goes on where they ended. The
 * helpers check no lengths themselves: a pop past the end throws, and describeStatRecord turns
 * that into text.
 */
#include "host/stat_record_text.h"

#include <arpa/inet.h>

#include <vector>

#include "packing/pack.h"
#include "packing/packet_error.h"

namespace sessionhost {

namespace {

std::string dotted(uint32_t ip) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr addr{};
  addr.s_addr = ip;
  ::inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

// T only selects the width read per element, 2 or 4 bytes; the values are widened to uint32_t so
// that joined() serves both.
template <class T>
std::vector<uint32_t> readList(const sox::Unpack& up) {
  const uint32_t count = up.pop_uint32();
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) {
    // Each read checks what is left, so a count larger than the data stops at the end.
    out.push_back(sizeof(T) == 2 ? up.pop_uint16() : up.pop_uint32());
  }
  return out;
}

std::string joined(const std::vector<uint32_t>& values, bool addresses) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i)
    out += (i == 0 ? "" : ",") + (addresses ? dotted(values[i]) : std::to_string(values[i]));
  return out + "]";
}

std::string rttStatText(const sox::Unpack& up) {
  const uint32_t uid = up.pop_uint32();
  const uint32_t sid = up.pop_uint32();
  const uint32_t value = up.pop_uint32();
  std::string out = "uid " + std::to_string(uid) + " sid " + std::to_string(sid) + " value " +
                    std::to_string(value) + ":";
  const uint32_t records = up.pop_uint32();
  for (uint32_t i = 0; i < records; ++i) {
    const uint32_t ip = up.pop_uint32();
    const uint8_t kind = up.pop_uint8();
    out += " " + dotted(ip) + " kind " + std::to_string(unsigned{kind}) + " " +
           joined(readList<uint16_t>(up), false);
  }
  return out;
}

}  // namespace

bool describeStatRecord(uint32_t uri, std::string_view body, std::string& text) {
  if (uri != kUriRttStat && uri != kUriMediaChosenStat)
    return false;
  const sox::Unpack up(body.data(), body.size());
  try {
    if (uri == kUriRttStat) {
      text = rttStatText(up);
    } else {
      // Named locals fix the order of the reads; as operands of one + expression the two lists
      // could be read in either order.
      const std::vector<uint32_t> values = readList<uint32_t>(up);
      const std::vector<uint32_t> addresses = readList<uint32_t>(up);
      text = "values " + joined(values, false) + " addresses " + joined(addresses, true) + ", " +
             rttStatText(up);
    }
  } catch (const sox::UnpackError& e) {
    text = std::string("cut short: ") + e.what();
  }
  return true;
}

}  // namespace sessionhost

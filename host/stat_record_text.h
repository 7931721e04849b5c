// The statistics records the module sends the login server, as the host prints them: the
// round-trip statistics 6|13 after each ISP probe measurement and the chosen media proxies 9|13
// after each media proxy selection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sessionhost {

inline constexpr uint32_t kUriRttStat = (6u << 8) | 13;          // 1549
inline constexpr uint32_t kUriMediaChosenStat = (9u << 8) | 13;  // 2317

// Reads the body (the bytes after the 10-byte header) of one of the two records into a line:
//   6|13: "uid U sid S value V: ADDRESS kind K [RTT,...] ..."
//   9|13: "values [...] addresses [ADDRESS,...], " and then the 6|13 text of its round trips.
// False for another URI, or with the reason in `text` when the body is cut short.
bool describeStatRecord(uint32_t uri, std::string_view body, std::string& text);

}  // namespace sessionhost

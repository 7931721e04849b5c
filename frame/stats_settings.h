// Where the statistics texts point: the scheme and host of the statistics page. Both are module
// settings, read from the environment when the module object is created.
#pragma once

#include <string>

#include "protocol/module_settings.h"

namespace protocol {

inline constexpr char kDefaultStatsScheme[] = "http";
inline constexpr char kDefaultStatsHost[] = "127.0.0.1";
// The page every statistics text names, with the question mark that starts its query.
inline constexpr char kStatsPagePath[] = "/6a992d55.html?";

struct StatsSettings {
  std::string scheme = kDefaultStatsScheme;
  std::string host = kDefaultStatsHost;
};

// "http" or "https".
bool isValidStatsScheme(const std::string& scheme);
// host[:port]: a host of letters, digits, '.' and '-', and a port from 1 to 65535.
bool isValidStatsHost(const std::string& host);

// The settings the environment gives. A variable that is not set keeps its default; a value
// that is not valid is refused with a log line (which never repeats the value) and the default
// kept.
StatsSettings readStatsSettings();

// The settings in use, for every channel of the module. Any thread.
void setStatsSettings(const StatsSettings& settings);
StatsSettings currentStatsSettings();

// "<scheme>://<host>/6a992d55.html?" of the settings in use: the literal start of every text.
std::u16string statsUrlPrefix();

}  // namespace protocol

// The module's settings that a host gives through the environment of its process. They are
// read once, when the module object is created (getModule).
#pragma once

namespace protocol {

// The scheme of the statistics texts' page: "http" (the default) or "https".
inline constexpr char kStatsSchemeVariable[] = "SESSIONMOD_STATS_SCHEME";
// Its host[:port], of letters, digits, '.' and '-' (default "127.0.0.1").
inline constexpr char kStatsHostVariable[] = "SESSIONMOD_STATS_HOST";

}  // namespace protocol

// The simulator's options, as proxysim takes them on its command line and sessionhost passes
// them to its built-in simulator (--sim-arg).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace proxysim {

inline constexpr uint32_t kDefaultSeconds = 600;
inline constexpr uint32_t kMaxSeconds = 24 * 60 * 60;
// The sub-channels of a generated channel when --subs is not given.
inline constexpr uint32_t kDefaultGeneratedSubs = 10;

// The options, one line each, for a usage text.
extern const char kSimOptionsUsage[];

// Applies the options to config. Each is "--name", "--name=value", or "--name" followed by its
// value as the next argument. False, with the reason, at the first unknown or bad option.
bool parseSimOptions(const std::vector<std::string>& args, SimConfig& config, std::string& error);

}  // namespace proxysim

/*
 * Turns the text of one fault option into settings of a FaultOptions, and makes the bytes for the
 * random fault. addFault cuts off the place at @, splits the remainder at = into name and value,
 * and a chain of name tests picks the field to set. Repeated calls add up in the same
 * FaultOptions: a later number replaces the earlier one, while ignore-lbs and drop-voice append to
 * lists.
 */
#include "sim/fault_options.h"

#include <cstdlib>
#include <random>

namespace proxysim {
namespace {

// The fixed seed of the random-bytes fault, so a failing test can be replayed.
constexpr uint32_t kRandomSeed = 20261218;

bool parseNumber(const std::string& text, uint64_t limit, uint32_t& out) {
  // Ten characters fit both 4294967295 and 0xFFFFFFFF, prefix included, and cannot overflow
  // strtoull.
  if (text.empty() || text.size() > 10)
    return false;
  char* end = nullptr;
  const int base =
      text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
  // Checks the characters behind a 0x prefix, since strtoull would also take signs and blanks and
  // stop at the first bad one.
  for (size_t i = base == 16 ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = (c >= '0' && c <= '9') ||
                       (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit)
      return false;
  }
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  // Compared in 64 bits before narrowing, as 9999999999 has passed the length test. The limits
  // passed in fit 32 bits, so the cast loses nothing.
  if (v > limit)
    return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool addFault(FaultOptions& faults, const std::string& text, std::string& error) {
  std::string fault = text;
  Where where = Where::kSignal;
  const size_t at = fault.find('@');
  if (at != std::string::npos) {
    const std::string w = fault.substr(at + 1);
    if (w == "login")
      where = Where::kLogin;
    else if (w == "signal")
      where = Where::kSignal;
    else if (w == "media")
      where = Where::kMedia;
    else {
      error = "unknown place \"" + w + "\" (login, signal or media)";
      return false;
    }
    fault.resize(at);
  }
  std::string name = fault;
  std::string value;
  // For "badlen=9@login" the place is already cut off; name becomes "badlen", value "9", and the
  // number ends up in roles[0].badLength.
  const size_t eq = fault.find('=');
  if (eq != std::string::npos) {
    name = fault.substr(0, eq);
    value = fault.substr(eq + 1);
  }
  uint32_t n = 0;
  auto needNumber = [&](uint64_t limit) {
    if (parseNumber(value, limit, n))
      return true;
    error = name + " needs a number up to " + std::to_string(limit);
    return false;
  };
  RoleFaults& role = faults.at(where);
  if (name == "refuse-lbs") {
    if (!needNumber(0xFFFFFFFFu))
      return false;
    faults.lbsStatus = n;
  } else if (name == "lbs-rescode") {
    if (!needNumber(0xFFFF))
      return false;
    faults.lbsResCode = static_cast<uint16_t>(n);
  } else if (name == "refuse-login") {
    if (!needNumber(0xFF))
      return false;
    faults.loginKind = static_cast<uint8_t>(n);
  } else if (name == "login-rescode") {
    if (!needNumber(0xFFFF))
      return false;
    faults.loginResCode = static_cast<uint16_t>(n);
  } else if (name == "ignore-lbs") {
    if (!needNumber(0xFFFFFFFFu))
      return false;
    faults.ignoredLbsSids.push_back(n);
  } else if (name == "deny-access") {
    if (!needNumber(0xFFFFFFFFu))
      return false;
    faults.denyAccess = n;
  } else if (name == "find-rescode") {
    if (!needNumber(0xFFFF))
      return false;
    faults.findResCode = static_cast<uint16_t>(n);
  } else if (name == "find-twice" && value.empty()) {
    // Flags match only with an empty value, so find-twice=1 falls through to the unknown fault at
    // the end.
    faults.findTwice = true;
  } else if (name == "find-wrong-id" && value.empty()) {
    faults.findWrongId = true;
  } else if (name == "redirect" && value.empty()) {
    faults.redirect = true;
  } else if ((name == "drop-voice" || name == "drop-voice-every" || name == "silent-udp") &&
             where != Where::kMedia) {
    // Stands ahead of the branches for these three names, so they can rely on media. The default
    // place is signal, so drop-voice=5 without @media ends here.
    error = name + " works at @media only";
    return false;
  } else if (name == "drop-voice") {
    size_t start = 0;
    // Runs at least once, so an empty value is refused by parseNumber, as is a trailing comma. For
    // "3,7" start goes from 0 to 2 and then to npos, which ends the loop; substr clamps the huge
    // count of the last piece.
    do {
      const size_t comma = value.find(',', start);
      const std::string one = value.substr(start, comma - start);
      if (!parseNumber(one, 0xFFFFFFFFu, n)) {
        error = "drop-voice needs seqs separated by commas";
        return false;
      }
      faults.dropVoiceSeqs.push_back(n);
      start = comma == std::string::npos ? comma : comma + 1;
    } while (start != std::string::npos);
  } else if (name == "drop-voice-every") {
    // 0 means off in dropVoiceEvery, so it is refused as a value, and this message replaces the
    // one from needNumber.
    if (!needNumber(0xFFFFFFFFu) || n == 0) {
      error = "drop-voice-every needs a number from 1";
      return false;
    }
    faults.dropVoiceEvery = n;
  } else if (name == "drop") {
    if (!needNumber(0xFFFFFFFFu))
      return false;
    role.dropAfter = n;
  } else if (name == "silent-udp" && value.empty()) {
    faults.silentUdp = true;
  } else if (name == "silent" && value.empty()) {
    role.silent = true;
  } else if (name == "truncate" && value.empty()) {
    role.truncate = true;
  } else if (name == "badlen") {
    if (!needNumber(0xFFFFFFFFu))
      return false;
    role.badLength = n;
  } else if (name == "random") {
    if (!needNumber(kMaxRandomBytes))
      return false;
    role.randomBytes = n;
  } else {
    error = "unknown fault \"" + text + "\"";
    return false;
  }
  return true;
}

std::string randomBytes(uint32_t count) {
  if (count > kMaxRandomBytes)
    count = kMaxRandomBytes;
  // A new generator with the same seed on each call makes a short result the beginning of a longer
  // one. The C++ standard fixes the sequence of mt19937, so it does not vary between platforms.
  std::mt19937 gen(kRandomSeed);
  std::string out(count, '\0');
  for (char& c : out)
    c = static_cast<char>(gen() & 0xFF);
  return out;
}

}  // namespace proxysim

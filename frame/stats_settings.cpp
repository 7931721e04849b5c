/*
 * Reads the scheme and host of the statistics page from two environment variables, checks them and
 * keeps one pair for the whole module. The module object reads and stores the pair when it is
 * created, and statsUrlPrefix later builds the start of a text from it. Each variable is judged
 * alone, so a refused host does not discard a good scheme. The stored pair is only exchanged as a
 * whole copy under the mutex.
 */
#include "frame/stats_settings.h"

#include <cstdlib>
#include <mutex>

#include "frame/log.h"
#include "frame/text_helpers.h"

namespace protocol {

namespace {

// A host name has at most 253 characters; with ":65535" the setting is at most this long.
constexpr std::size_t kMaxHostSetting = 253 + 6;
constexpr unsigned long kMaxPort = 65535;

std::mutex g_mutex;
StatsSettings g_settings;  // guarded by g_mutex

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

bool isDigits(const std::string& text) {
  if (text.empty())
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// The variable's value, or null when it is not set.
const char* valueOf(const char* variable) {
  return std::getenv(variable);
}

}  // namespace

// The comparison is exact, so "HTTP" is refused.
bool isValidStatsScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https";
}

bool isValidStatsHost(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostSetting)
    return false;
  const std::size_t colon = host.find(':');
  // Without a colon the position is npos, and substr then takes the whole text.
  const std::string name = host.substr(0, colon);
  if (name.empty())
    return false;
  for (char c : name) {
    if (!isHostChar(c))
      return false;
  }
  if (colon == std::string::npos)
    return true;
  // Splits at the first colon only: "a:1:2" leaves "1:2", which isDigits refuses.
  const std::string port = host.substr(colon + 1);
  // The length is limited before the conversion, so strtoul cannot overflow. "99999" passes here
  // and fails the range test below; "000080" is refused for its six digits although its value is
  // 80.
  if (!isDigits(port) || port.size() > 5)
    return false;
  const unsigned long value = std::strtoul(port.c_str(), nullptr, 10);
  return value >= 1 && value <= kMaxPort;
}

StatsSettings readStatsSettings() {
  StatsSettings settings;
  if (const char* scheme = valueOf(kStatsSchemeVariable); scheme != nullptr) {
    if (isValidStatsScheme(scheme)) {
      settings.scheme = scheme;
    } else {
      WriteLog(kLogWarn, "statistics setting %s refused: not http or https, keeping %s",
               kStatsSchemeVariable, kDefaultStatsScheme);
    }
  }
  if (const char* host = valueOf(kStatsHostVariable); host != nullptr) {
    if (isValidStatsHost(host)) {
      settings.host = host;
    } else {
      WriteLog(kLogWarn,
               "statistics setting %s refused: not host[:port] of letters, digits, '.' and '-', "
               "keeping %s",
               kStatsHostVariable, kDefaultStatsHost);
    }
  }
  WriteLog(kLogInfo, "statistics texts point to %s://%s", settings.scheme.c_str(),
           settings.host.c_str());
  return settings;
}

void setStatsSettings(const StatsSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = settings;
}

StatsSettings currentStatsSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_settings;
}

std::u16string statsUrlPrefix() {
  // Works on a copy, so the mutex is not held during the conversion and scheme and host come from
  // the same store.
  const StatsSettings settings = currentStatsSettings();
  return StringToWString(settings.scheme + "://" + settings.host + kStatsPagePath, kCodePageUtf8);
}

}  // namespace protocol

/*
 * Turns a channel's transport events into statistics URLs and keeps the latest of them. A type
 * number selects a query template, whose placeholders are filled from a list of values and put
 * behind the configured prefix. Loss records are first mapped to one of two types, and the
 * finished texts go into a bounded list.
 */
#include "transport/stat_texts.h"

#include <array>

#include "frame/stats_settings.h"
#include "frame/text_helpers.h"
#include "transport/loss_rate_tracker.h"

namespace protocol::channel {

namespace {

// The queries of the statistics page by type; the channel only ever fills the first six, whose
// placeholders are all "%u".
constexpr std::array<const char*, kStatTemplateCount> kQueries = {
    "staticDataType=%u&uid=%u&sid=%u&signalProxyIp1=%u&signalProxyIp2=%u",
    "staticDataType=%u&uid=%u&sid=%u&mediaProxyIp1=%u&mediaProxyIp2=%u",
    "staticDataType=%u&uid=%u&sid=%u&mediaProxyIp=%u",
    "staticDataType=%u&uid=%u&sid=%u&mediaProxyIp1=%u&mediaProxyIp2=%u",
    "staticDataType=%u&uid=%u&sid=%u&mediaProxyIp=%u&lossPacketNum=%u",
    "staticDataType=%u&uid=%u&sid=%u&mediaProxyIp1=%u&lossPacketNum1=%u&mediaProxyIp2=%u&"
    "lossPacketNum2=%u",
    "staticDataType=%u&ISPType=%u&AreaType=%u&uid=%u&pv=%u&IsSame=%s&mv=%s",
    "staticDataType=%u&uri=%u&curSeq=%u&maxSeq=%u&lastMaxSeq=%u",
    "staticDataType=%u&uid=%u&sid=%u",
    "staticDataType=%u&uid=%u&sid=%u",
    "staticDataType=%u&uid=%u&sid=%u",
    "staticDataType=%u&uid=%u&sid=%u&iconTotal=%u&iconLoss=%u&iconError=%u&spendTime=%u&"
    "signalIpInfo=%s&serviceIpInfo=%s&isp=%u",
    "staticDataType=%u&uid=%u&sid=%u&jifenTotal=%u&jifenLoss=%u&jifenError=%u&spendTime=%u&"
    "signalIpInfo=%s&serviceIpInfo=%s&isp=%u",
    "staticDataType=%u&uid=%u&sid=%u&subSid=%u&errorNum=%d&spendTime=%u&signalIpInfo=%s&"
    "serviceIpInfo=%s&isp=%u",
    "staticDataType=%u&uid=%u&sid=%u&ispType=%u&connectType=%d&success=%u&ipnport=%u:%u",
    "staticDataType=%u&uid=%u&sid=%u&total=%u&loss=%u&error=%u&signalIpInfo=%s&"
    "serviceIpInfo=%s&isp=%u&group1=%u&group2=%u",
    "staticDataType=%u&uid=%u&sid=%u&group1=%u&group2=%u&tryTimes=%u",
    "staticDataType=%u&uid=%u&topsid=%u&subSid=%u&signalIp=%s&ispType=%u&svcProxyAddr=%s&"
    "firstGroup=%u&secondGroup=%u&srvSpendTime=%u&sessSpendTime=%u&retryTimes=%u&errorType=%u&"
    "props_index=%u",
    "staticDataType=%u&account=%s&moduleType=%u&errorNum=%u&protocolVer=%u&curVer=%u&"
    "wantedVer=%u",
    "staticDataType=%u&uid=%u&sid=%u&group1=%u&group2=%u&tryTimes=%u",
    "staticDataType=%u&uid=%u&timestatics=%s",
    "staticDataType=%u&uid=%u",
};

// Bounds what the filler accepts. Many later templates contain "%s" or "%d", which it would copy
// unchanged.
constexpr uint32_t kLastProducedType = kStatDoubleLoss;

}  // namespace

// Covers the whole table, including types that formatStatText answers with an empty text.
const char* statQueryTemplate(uint32_t type) {
  return type < kQueries.size() ? kQueries[type] : nullptr;
}

// Type 2 with the values 2, 7, 9, 16 gives "staticDataType=2&uid=7&sid=9&mediaProxyIp=16" after
// the prefix. The caller must pass the type as the first value too, since it fills the first
// placeholder; surplus values are ignored.
std::u16string formatStatText(uint32_t type, std::initializer_list<uint32_t> values) {
  if (type > kLastProducedType)
    return {};
  // The query is filled by hand: nothing but the template is ever read as a format, and a
  // template without enough values leaves its placeholder as it stands.
  std::string query;
  const uint32_t* next = values.begin();
  for (const char* p = kQueries[type]; *p != '\0'; ++p) {
    // Reading p[1] stays inside the string: p[0] is not the terminator here, so at worst p[1] is.
    if (p[0] == '%' && p[1] == 'u' && next != values.end()) {
      query += std::to_string(*next++);
      // Steps over the "%"; the loop's own increment then steps over the "u".
      ++p;
    } else {
      query += *p;
    }
  }
  std::u16string text = statsUrlPrefix() + StringToWString(query, kCodePageUtf8);
  // The limit counts the prefix as well, so a long prefix costs characters at the end of the
  // query.
  if (text.size() > kStatTextMaxUnits)
    text.resize(kStatTextMaxUnits);
  return text;
}

// Any type other than kForceSingle is written as a double loss. The value order must match the
// template, where each address is followed by its own loss count; the single form leaves out the
// check proxy's values.
std::u16string lossStatText(const LossStatRecord& record) {
  if (record.type == LossStatRecord::kForceSingle) {
    return formatStatText(
        kStatSingleLoss, {kStatSingleLoss, record.uid, record.sid, record.mainIp, record.mainLost});
  }
  return formatStatText(kStatDoubleLoss, {kStatDoubleLoss, record.uid, record.sid, record.mainIp,
                                          record.mainLost, record.checkIp, record.checkLost});
}

// Trimming follows the insertion, so the new record stays: an eleventh one pushes out the first.
// Records with an empty text take up a place like the others.
void StatReportList::append(uint32_t type, std::u16string text) {
  records_.emplace_back(type, std::move(text));
  while (records_.size() > kMaxRecords)
    records_.pop_front();
}

}  // namespace protocol::channel

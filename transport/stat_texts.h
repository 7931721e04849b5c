// The statistics texts of a channel: URLs of the statistics page, one per notable transport
// event, kept in a short list that the session manager posts to the host again and again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace protocol::channel {

struct LossStatRecord;

// The kinds of texts the channel produces.
enum StatType : uint32_t {
  kStatSignalProxiesFailed = 0,
  kStatMediaTcpOpenings = 1,
  kStatMediaUdpOpenings = 2,
  kStatDoubleMediaLogin = 3,
  kStatSingleLoss = 4,
  kStatDoubleLoss = 5,
};

// The number of query templates of the statistics page; the channel fills types 0 to 5.
constexpr uint32_t kStatTemplateCount = 22;
// A text holds at most this many UTF-16 units.
constexpr std::size_t kStatTextMaxUnits = 1023;

// The query template of a type, null beyond the table.
const char* statQueryTemplate(uint32_t type);

// The text of a produced type (0 to 5): the prefix of the statistics settings taken literally,
// then the type's query with each "%u" replaced by the next value, cut at kStatTextMaxUnits.
// Empty for any other type. The values are the query's in order, the type itself first.
std::u16string formatStatText(uint32_t type, std::initializer_list<uint32_t> values);

// The text of a heavy-loss record: type 4 with its main proxy's loss, type 5 with both proxies'.
std::u16string lossStatText(const LossStatRecord& record);

// The records of one channel, oldest first, at most kMaxRecords. Not locked: the channel holds
// its lock around every call.
class StatReportList {
 public:
  static constexpr std::size_t kMaxRecords = 10;
  using Record = std::pair<uint32_t, std::u16string>;

  // Appends the record (also with an empty text); the oldest goes when there are too many.
  void append(uint32_t type, std::u16string text);
  void clear() { records_.clear(); }
  std::vector<Record> records() const { return {records_.begin(), records_.end()}; }

 private:
  std::deque<Record> records_;
};

}  // namespace protocol::channel

/*
 * Builds ChannelConfig values, either from fixed or computed data or from the text of a channel
 * file. For a file, loadChannelFile reads a bounded number of bytes and hands them to
 * parseChannel, which fills one config line by line and checks the ids against each other once the
 * last line is read. A failed parse returns an error and no channel. The generators return their
 * config directly and skip those checks, so their ids have to be distinct by arithmetic.
 */
#include "sim/channel_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace proxysim {
namespace {

// Limits of a channel file.
constexpr size_t kMaxFileBytes = 64 * 1024;
// Tested before a statement is read: with 1000 entries held, the next statement is refused
// whatever its kind, even a name that would add none.
constexpr size_t kMaxEntries = 1000;
// A generated channel: its sid, the uid of its first member, every how many sub-channels one
// hangs under the one before, and the property that makes it a big channel.
constexpr uint32_t kGeneratedSid = 30000;
// With no more than kMaxGeneratedSubs sub-channels their ids end at 40000, so generated uids and
// channel ids do not overlap.
constexpr uint32_t kFirstGeneratedUid = 100000;
constexpr uint32_t kDeepEvery = 5;
constexpr uint16_t kPropBigChannel = 312;

// The rest of the line after `count` words, without the blanks in front.
std::string restAfter(std::istringstream& in) {
  std::string rest;
  // Continues where the last >> stopped, so the separating blank is still in front. After the last
  // word of a line the stream is at its end, getline fails and rest stays empty, which callers
  // take as "no text".
  std::getline(in, rest);
  const size_t first = rest.find_first_not_of(" \t");
  if (first == std::string::npos)
    return {};
  rest = rest.substr(first);
  // Files are read in binary, so a CRLF line still carries its \r here. If \r is all that is left,
  // last is npos, last + 1 wraps to 0 and the result is empty.
  const size_t last = rest.find_last_not_of(" \t\r");
  return rest.substr(0, last + 1);
}

}  // namespace

bool parseU32(const std::string& text, uint32_t& out) {
  // Ten digits are enough for 4294967295 and far too few to overflow strtoull, so one comparison
  // with the 32-bit maximum settles the range: 4294967296 passes here and fails there.
  if (text.empty() || text.size() > 10)
    return false;
  // strtoull by itself would accept leading blanks and a sign and would stop quietly at the first
  // other character.
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull)
    return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool parseU64(const std::string& text, uint64_t& out) {
  // A bare "0x" is too short to count as hexadecimal; it is read as decimal and refused at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Sixteen hex digits fill exactly 64 bits, but twenty decimal digits can exceed them, which is
  // why ERANGE is still tested below.
  if (digits.empty() || digits.size() > (hex ? 16u : 20u))
    return false;
  for (char c : digits) {
    const bool ok =
        hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok)
      return false;
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // refuse a good number.
  errno = 0;
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno == ERANGE)
    return false;
  out = v;
  return true;
}

// Looks at sid and subChannels, not at pushSubs, so a sub-channel that is still to be pushed does
// not count.
bool ChannelConfig::hasChannel(uint32_t id) const {
  if (id == sid)
    return true;
  for (const SubChannel& s : subChannels) {
    if (s.id == id)
      return true;
  }
  return false;
}

ChannelConfig defaultChannel() {
  ChannelConfig c;
  c.sid = 12345;
  c.name = "Simulated lounge";
  c.entrySubSid = 12346;
  // Reception and Music have parent 0 and hang under the top channel; Rehearsal names 12347 and
  // hangs under Music.
  c.subChannels = {{12346, 0, "Reception"}, {12347, 0, "Music"}, {12348, 12347, "Rehearsal"}};
  c.members = {{2001, 12346, "alice"}, {2002, 12346, "bob"}, {2003, 12347, "carol"}};
  c.pushJoins = {{2004, 12346, "dave"}};
  // 2002 is bob from the member list, while 2004, who joins, is not in it, so both pushes change
  // the list.
  c.pushLeaves = {2002};
  // Long enough for a host to show the loaded tree before anyone joins or leaves.
  c.pushAfterMs = 1000;
  c.directory = {{20001, 3001, 1, 0, "Jazz corner"}, {20002, 0, 0, 1, "Chess club"}};
  c.props[12345][260] = "Welcome to the lounge";
  c.managers = {{12345, 2001, 200, "alice"}, {12347, 2003, 150, "carol"}};
  return c;
}

ChannelConfig generatedChannel(uint32_t members, uint32_t subs, bool big) {
  ChannelConfig c;
  c.sid = kGeneratedSid;
  c.name = "Generated lounge";
  // Zero sub-channels become one, since the member loop divides by subs.
  subs = std::max<uint32_t>(subs, 1);
  c.subChannels.reserve(subs);
  for (uint32_t k = 1; k <= subs; ++k) {
    // For k = 5 the id is 30005 and the parent 30004, an id already added one round earlier.
    const uint32_t parent = k % kDeepEvery == 0 && k > 1 ? c.sid + k - 1 : 0;
    c.subChannels.push_back({c.sid + k, parent, "Room " + std::to_string(k)});
  }
  // Of 3000 members 1500 go into the first sub-channel, of 1500 it is 1001, and of 500 all of
  // them, because min keeps the count within the members there are.
  const uint32_t inFirst =
      big ? std::min(members, std::max(kBigSubChannelMembers, members / 2)) : 0;
  c.members.reserve(members);
  for (uint32_t k = 0; k < members; ++k) {
    const uint32_t uid = kFirstGeneratedUid + k;
    // The rotation goes on after the first block and includes sub-channel 1 again: with 3000
    // members in 10 sub-channels of a big channel, it gets 1500 plus 150.
    const uint32_t sub = k < inFirst ? 1 : k % subs + 1;
    c.members.push_back({uid, c.sid + sub, "member" + std::to_string(uid)});
  }
  if (big)
    c.props[c.sid][kPropBigChannel] = "1";
  return c;
}

ChannelConfig numberedChannel(uint32_t index) {
  ChannelConfig c;
  c.sid = kFirstNumberedSid + index;
  c.name = "Channel " + std::to_string(c.sid);
  // Sub-channels come first because the members below take their ids from this vector.
  for (uint32_t k = 1; k <= kNumberedSubs; ++k)
    c.subChannels.push_back({c.sid * 100 + k, 0, "Room " + std::to_string(k)});
  for (uint32_t j = 0; j < kNumberedMembers; ++j) {
    // Channel 10001 takes the uids 100010 to 100019 and channel 10002 starts at 100020. Ten
    // members use up the last digit, so raising kNumberedMembers above 10 would make neighbouring
    // channels share uids.
    const uint32_t uid = c.sid * 10 + j;
    c.members.push_back({uid, c.subChannels[j % kNumberedSubs].id, "member" + std::to_string(uid)});
  }
  return c;
}

ChannelParseResult parseChannel(const std::string& text) {
  ChannelParseResult result;
  // Kept apart from result until all checks have passed, so no early return hands out a half-read
  // channel.
  ChannelConfig c;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    result.error = "line " + std::to_string(number) + ": " + why;
    return result;
  };
  while (std::getline(lines, line)) {
    // Blank and comment lines are counted too, so an error names the line as an editor shows it.
    ++number;
    std::istringstream in(line);
    std::string word;
    // A # starts a comment only as the first character of the first word; in "name Room #1" it
    // belongs to the name.
    if (!(in >> word) || word[0] == '#')
      continue;
    if (c.subChannels.size() + c.members.size() + c.pushJoins.size() + c.pushLeaves.size() +
            c.pushMoves.size() + c.pushSubs.size() + c.pushSubRemoves.size() + c.directory.size() +
            c.props.size() + c.managers.size() + c.pushProps.size() + c.roles.size() +
            c.auths.size() + c.denies.size() >=
        kMaxEntries)
      return fail("too many entries");
    std::string a, b;
    uint32_t x = 0, y = 0;
    if (word == "sid" || word == "entry") {
      // A later sid or entry replaces the earlier one. A sid of 0 gets through here and is refused
      // after the loop, together with a missing one.
      if (!(in >> a) || !parseU32(a, x))
        return fail(word + " needs a number");
      (word == "sid" ? c.sid : c.entrySubSid) = x;
    } else if (word == "name") {
      c.name = restAfter(in);
    } else if (word == "sub" || word == "member" || word == "push-join" || word == "push-sub") {
      if (!(in >> a >> b) || !parseU32(a, x) || !parseU32(b, y))
        return fail(word + " needs two numbers and a name");
      const std::string name = restAfter(in);
      if (name.empty())
        return fail(word + " needs a name");
      // Both vectors have the same type, so the conditional yields the member of c itself and
      // push_back does not go to a copy.
      if (word == "sub" || word == "push-sub")
        (word == "sub" ? c.subChannels : c.pushSubs).push_back({x, y, name});
      else
        (word == "member" ? c.members : c.pushJoins).push_back({x, y, name});
    } else if (word == "push-leave" || word == "push-sub-remove") {
      if (!(in >> a) || !parseU32(a, x))
        return fail(word + " needs a number");
      (word == "push-leave" ? c.pushLeaves : c.pushSubRemoves).push_back(x);
    } else if (word == "push-after") {
      if (!(in >> a) || !parseU32(a, x) || x > kMaxPushAfterMs)
        return fail("push-after needs a number of milliseconds up to " +
                    std::to_string(kMaxPushAfterMs));
      c.pushAfterMs = x;
    } else if (word == "push-move") {
      if (!(in >> a >> b) || !parseU32(a, x) || !parseU32(b, y))
        return fail("push-move needs a uid and a sub-channel");
      c.pushMoves.push_back({x, y});
    } else if (word == "queue-turn") {
      if (!(in >> a) || !parseU32(a, x) || x == 0)
        return fail("queue-turn needs a number of seconds above 0");
      c.queueTurnSeconds = x;
    } else if (word == "directory") {
      std::string d, e;
      uint32_t first = 0, second = 0;
      // The flags are compared as 32-bit numbers before they are narrowed; a cast alone would turn
      // 256 into 0.
      if (!(in >> a >> b >> d >> e) || !parseU32(a, x) || !parseU32(b, y) || !parseU32(d, first) ||
          !parseU32(e, second) || first > 0xFF || second > 0xFF)
        return fail("directory needs an id, a uid, two flags up to 255 and a name");
      const std::string name = restAfter(in);
      if (x == 0 || name.empty())
        return fail("directory needs an id above 0 and a name");
      c.directory.push_back(
          {x, y, static_cast<uint8_t>(first), static_cast<uint8_t>(second), name});
    } else if (word == "talker") {
      TalkerConfig t;
      if (!(in >> a) || !parseU32(a, t.uid) || t.uid == 0)
        return fail("talker needs a uid above 0");
      const std::string pps = restAfter(in);
      // Without a rate t keeps its default. The whole remainder has to be one number, so "20 30"
      // fails on its blank.
      if (!pps.empty() && (!parseU32(pps, t.pps) || t.pps == 0 || t.pps > TalkerConfig::kMaxPps))
        return fail("talker packets per second: 1 to 1000");
      c.talker = t;
    } else if (word == "prop") {
      uint32_t key = 0;
      if (!(in >> a >> b) || !parseU32(a, x) || !parseU32(b, key) || key > 0xFFFF)
        return fail("prop needs a channel, a key and a value");
      // The last value for a channel and key wins, and an empty value is stored. The channel is
      // not looked up yet, as its sub line may still follow.
      c.props[x][static_cast<uint16_t>(key)] = restAfter(in);
    } else if (word == "manager") {
      std::string r;
      uint32_t role = 0;
      if (!(in >> a >> b >> r) || !parseU32(a, x) || !parseU32(b, y) || !parseU32(r, role) ||
          role > 0xFFFF)
        return fail("manager needs a channel, a uid, a role and a nick");
      const std::string nick = restAfter(in);
      if (nick.empty())
        return fail("manager needs a nick");
      c.managers.push_back({x, y, static_cast<uint16_t>(role), nick});
    } else if (word == "push-prop") {
      std::string k;
      uint32_t key = 0;
      if (!(in >> a >> b >> k) || !parseU32(a, x) || !parseU32(b, y) || !parseU32(k, key) ||
          key > 0xFFFF)
        return fail("push-prop needs a uid, a channel, a key and a value");
      c.pushProps.push_back({x, y, static_cast<uint16_t>(key), restAfter(in)});
    } else if (word == "role") {
      std::string r;
      uint32_t role = 0;
      if (!(in >> a >> b >> r) || !parseU32(a, x) || !parseU32(b, y) || !parseU32(r, role) ||
          role > 0xFFFF || !restAfter(in).empty())
        return fail("role needs a uid, a channel and a role");
      c.roles.push_back({x, y, static_cast<uint16_t>(role)});
    } else if (word == "auth") {
      std::string r;
      AuthStatement auth;
      if (!(in >> a >> b >> r) || !parseU32(a, auth.roleA) || !parseU32(b, auth.roleB) ||
          !parseU32(r, auth.code) || !restAfter(in).empty())
        return fail("auth needs two roles and a code");
      c.auths.push_back(auth);
    } else if (word == "deny") {
      uint64_t mask = 0;
      if (!(in >> a >> b) || !parseU32(a, x) || x == 0 || !parseU64(b, mask) ||
          !restAfter(in).empty())
        return fail("deny needs a uid above 0 and a mask of 64 bits");
      c.denies[x] = mask;
    } else if (word == "password") {
      c.password = restAfter(in);
      // Empty text is refused, so an empty password in a parsed channel means the statement was
      // absent.
      if (c.password.empty() || c.password.size() > 0xFFFF)
        return fail("password needs a text");
    } else if (word == "stream") {
      if (!(in >> a >> b) || !parseU32(a, x) || !parseU32(b, y) || x == 0)
        return fail("stream needs a uid above 0 and an app id");
      // Widened before the shift, because shifting a 32-bit value by 32 is undefined. Uid 5 gives
      // 21474836481; a second stream line for that uid replaces its app id.
      c.streams[(uint64_t{x} << 32) | 1] = y;
    } else if (isDecorStatement(word)) {
      // The words after the first are still unread in the stream, so parseDecorStatement takes
      // them from there; its reason goes out with the line number in front.
      std::string why;
      if (!parseDecorStatement(word, in, c.decor, why))
        return fail(why);
    } else {
      return fail("unknown statement \"" + word + "\"");
    }
  }
  if (c.sid == 0) {
    result.error = "no sid";
    return result;
  }
  // Starting the set with sid makes a sub-channel that reuses the top id count as repeated. These
  // checks follow the loop because statements may come in any order.
  std::set<uint32_t> ids{c.sid};
  for (const SubChannel& s : c.subChannels) {
    if (s.id == 0 || !ids.insert(s.id).second) {
      result.error = "sub-channel " + std::to_string(s.id) + " repeated or 0";
      return result;
    }
  }
  // Uses the same set, so a pushed id may not repeat an existing one, and a prop may name a
  // sub-channel that is added later.
  for (const SubChannel& s : c.pushSubs) {
    if (s.id == 0 || !ids.insert(s.id).second) {
      result.error = "pushed sub-channel " + std::to_string(s.id) + " repeated or 0";
      return result;
    }
  }
  for (const auto& [channel, bag] : c.props) {
    if (ids.count(channel) == 0) {
      result.error = "prop for " + std::to_string(channel) + ", which is no channel";
      return result;
    }
  }
  if (c.entrySubSid != 0 && ids.count(c.entrySubSid) == 0) {
    result.error = "entry " + std::to_string(c.entrySubSid) + " is no sub-channel";
    return result;
  }
  result.channel = std::move(c);
  return result;
}

ChannelParseResult loadChannelFile(const std::string& path) {
  ChannelParseResult result;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.error = "cannot open " + path;
    return result;
  }
  // One byte more than allowed: if 65537 bytes arrive the file is too large, and its size need not
  // be asked for.
  std::string text(kMaxFileBytes + 1, '\0');
  // A shorter file sets the stream's fail bit although its bytes have arrived, so gcount is used
  // and not the stream state.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const size_t got = static_cast<size_t>(in.gcount());
  if (got > kMaxFileBytes) {
    result.error = path + " is larger than 64 KiB";
    return result;
  }
  // Cuts off the zero filling, which would otherwise be parsed as part of the last line.
  text.resize(got);
  return parseChannel(text);
}

}  // namespace proxysim

// The channel the simulator serves: its ids, sub-channels and members, built in or read from a
// small text file.
//
// File format, one statement per line; blank lines and lines starting with '#' are skipped:
//   sid <u32>                         the channel's top id
//   name <text>                       the top channel's name
//   entry <u32>                       the sub-channel the server places a joining user in
//   sub <id> <parent> <name...>       a sub-channel; parent 0 or the sid hangs it under the top
//   member <uid> <sub> <nick...>      a member sitting in sub-channel <sub>
//   push-join <uid> <sub> <nick...>   a member who joins once ordered delivery has started
//   push-leave <uid>                  a member who leaves after the joins
//   push-move <uid> <sub>             a member who moves to sub-channel <sub> after the leaves
//   push-sub <id> <parent> <name...>  a sub-channel added after the moves
//   push-sub-remove <id>              a sub-channel removed after the additions
//   push-after <ms>                   the pushes wait this long once ordered delivery has
//                                     started (default 0; at most 60000)
//   directory <id> <uid> <first> <second> <name...>
//                                     a channel of the directory the login server searches
//                                     besides this one: its id, a user's uid and two flag bytes
//   prop <channel> <key> <value...>   a property of the top channel or a sub-channel
//   manager <channel> <uid> <role> <nick...>
//                                     a manager of a channel, in the manager list it answers
//   push-prop <uid> <channel> <key> <value...>
//                                     a property change by uid, pushed after the leaves
//   role <uid> <channel> <role>       a role of a user in a channel, carried in its member
//                                     records besides the member role of the top channel
//   password <text...>                the channel password a password check must match
//   queue-turn <seconds>              the length of a turn on the microphone queues (30)
//   talker <uid> [<pps>]              a member who speaks all the time: every media proxy sends
//                                     its voice, pps packets a second (default 50)
//   stream <uid> <appId>              a video stream of uid for an app id (stream id uid << 32 | 1)
//   auth <roleA> <roleB> <code>       a permission triple of the channel information: a user of
//                                     roleA may use code on a user of roleB
//   deny <uid> <mask>                 the customised permission mask (decimal or 0x hex, 64 bits)
//                                     sent to uid once its microphone list was asked for
//   vip <uid> <level> <value> [<key>=<text>]...
//                                     a user's VIP level (up to 255), value and properties,
//                                     pushed (90|2) once the member list has loaded
//   mobile <uid>                      a user on a mobile client, pushed (91|2) after the VIPs
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/member_decor.h"

namespace proxysim {

struct SubChannel {
  uint32_t id = 0;
  uint32_t parent = 0;  // 0: under the top channel
  std::string name;     // UTF-8
};

struct Member {
  uint32_t uid = 0;
  uint32_t subSid = 0;
  std::string nick;  // UTF-8
};

// A channel of the directory, as a search answer lists it.
struct DirectoryEntry {
  uint32_t id = 0;
  uint32_t uid = 0;
  uint8_t firstFlag = 0;
  uint8_t secondFlag = 0;
  std::string name;  // UTF-8
};

struct Manager {
  uint32_t channel = 0;
  uint32_t uid = 0;
  uint16_t role = 0;
  std::string nick;  // UTF-8
};

struct PropertyPush {
  uint32_t uid = 0;
  uint32_t channel = 0;
  uint16_t key = 0;
  std::string value;  // UTF-8
};

struct MemberMove {
  uint32_t uid = 0;
  uint32_t subSid = 0;
};

// A role of a user in a channel.
struct RoleStatement {
  uint32_t uid = 0;
  uint32_t channel = 0;
  uint16_t role = 0;
};
// The length of a turn on the microphone queues unless the file says otherwise.
inline constexpr uint32_t kDefaultQueueTurnSeconds = 30;

// A permission triple of the channel information.
struct AuthStatement {
  uint32_t roleA = 0;
  uint32_t roleB = 0;
  uint32_t code = 0;
};

// A member who speaks all the time, through every media proxy.
struct TalkerConfig {
  static constexpr uint32_t kDefaultPps = 50;
  static constexpr uint32_t kMaxPps = 1000;
  uint32_t uid = 0;
  uint32_t pps = kDefaultPps;
};

struct ChannelConfig {
  uint32_t sid = 0;
  std::string name;
  uint32_t entrySubSid = 0;  // 0: the top channel
  std::vector<SubChannel> subChannels;
  std::vector<Member> members;
  std::vector<Member> pushJoins;
  std::vector<uint32_t> pushLeaves;
  std::vector<MemberMove> pushMoves;
  std::vector<SubChannel> pushSubs;
  std::vector<uint32_t> pushSubRemoves;
  // How long the pushes wait once the user's ordered delivery has started.
  uint32_t pushAfterMs = 0;
  std::vector<DirectoryEntry> directory;
  // Per channel id, properties beyond (or replacing) the ones built from the statements above.
  std::map<uint32_t, std::map<uint16_t, std::string>> props;
  std::vector<Manager> managers;
  std::vector<PropertyPush> pushProps;
  std::vector<RoleStatement> roles;
  std::string password;  // never written to a line
  uint32_t queueTurnSeconds = kDefaultQueueTurnSeconds;
  std::optional<TalkerConfig> talker;
  // Video streams, stream id -> app id.
  std::map<uint64_t, uint32_t> streams;
  std::vector<AuthStatement> auths;
  // Customised permission masks by uid.
  std::map<uint32_t, uint64_t> denies;
  // VIP information and mobile users, pushed after the member list loads.
  ChannelDecor decor;

  // Whether id is the top channel or one of the sub-channels.
  bool hasChannel(uint32_t id) const;
};

// A whole unsigned decimal number that fits 32 bits (no sign, no blanks).
bool parseU32(const std::string& text, uint32_t& out);
// A whole unsigned number that fits 64 bits: decimal, or hexadecimal after "0x".
bool parseU64(const std::string& text, uint64_t& out);

// A channel with a few sub-channels and members, a join and a leave pushed a second after
// ordered delivery starts, and two more channels in the directory.
ChannelConfig defaultChannel();

// The longest wait of `push-after`.
inline constexpr uint32_t kMaxPushAfterMs = 60000;

// The most members and sub-channels a generated channel holds.
inline constexpr uint32_t kMaxGeneratedMembers = 1000000;
inline constexpr uint32_t kMaxGeneratedSubs = 10000;
// In a big channel one sub-channel holds at least this many members.
inline constexpr uint32_t kBigSubChannelMembers = 1001;

// A channel of `members` members in `subs` sub-channels, the same for the same numbers: sub-
// channel k (from 1) has the id sid + k and the name "Room k", and every fifth hangs under the
// one before it; member k (from 0) has the uid 100000 + k and the nick "member<uid>" and sits in
// sub-channel k % subs + 1. A big channel has property 312 set and puts the first
// max(1001, members / 2) members into sub-channel 1 (it needs more than 1000 members).
ChannelConfig generatedChannel(uint32_t members, uint32_t subs, bool big);

// Numbered channels, served side by side (--channels N): the sid of the first, the most of
// them, and what each holds.
inline constexpr uint32_t kFirstNumberedSid = 10001;
inline constexpr uint32_t kMaxNumberedChannels = 50;
inline constexpr uint32_t kNumberedMembers = 10;
inline constexpr uint32_t kNumberedSubs = 2;

// Numbered channel `index` (from 0): the sid 10001 + index and the name "Channel <sid>", sub-
// channel k (from 1) with the id sid * 100 + k and the name "Room k", member j (from 0) with the
// uid sid * 10 + j and the nick "member<uid>" in sub-channel j % 2 + 1. No two numbered channels
// share a sid, a sub-channel id or a uid.
ChannelConfig numberedChannel(uint32_t index);

struct ChannelParseResult {
  std::optional<ChannelConfig> channel;
  std::string error;  // "line N: ..." when parsing failed
};

// Parses the text of a channel file. Statements not given keep the defaults of an empty
// channel (sid 0 is refused).
ChannelParseResult parseChannel(const std::string& text);
// Reads and parses a file; a file above 64 KiB is refused.
ChannelParseResult loadChannelFile(const std::string& path);

}  // namespace proxysim

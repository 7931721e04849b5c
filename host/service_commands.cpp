/*
 * Parses and runs the commands that stand in for the host's service module, along with a few
 * requests of the user such as invite and settle. Parsing only proves that a line is valid and
 * stores the line itself; running splits it again and builds the message from it. A "service" line
 * becomes an inner message that travels inside a HostMsg_ServiceMsg. Messages leave through the
 * caller's send function, while invite and icons call the session directly. A command that gets
 * through ends with a "sent" record.
 */
#include "host/service_commands.h"

#include <memory>

#include "packing/out_packet.h"
#include "platform/os/text.h"
#include "protocol/host_msgs.h"
#include "protocol/host_service_msgs.h"
#include "protocol/isession.h"
#include "protocol/isession_member_list.h"
#include "protocol/service_proxy_records.h"

namespace sessionhost {

namespace {

using protocol::ModuleExchangeMsg;

// The most entries one `service values` or `service corps` line may carry.
constexpr size_t kMaxEntries = 1000;
// The kind of a user item.
constexpr uint32_t kUserItem = 0;

// One usage text serves all the "service" forms, whichever of them failed to parse.
constexpr const char* kServiceUsage =
    "usage: service event N | service values 1|2 UID:FIRST:SECOND,... | service bulletin CHANNEL "
    "TEXT | service uinfo UID NICK SIGN VALUE | service uinfos UID:NICK:SIGN:VALUE,... | service "
    "corps KEY NAME UID:TITLE,... | service "
    "packet URI HEX";

// A body already marshalled, as the host's service module hands over its packets.
struct RawBody : public sox::Marshallable {
  std::string bytes;
  // The bytes go out in the order they were typed, with no fields interpreted.
  void marshal(sox::Pack& p) const override { p.push_bytes(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
};

// Accepts -2147483648 to 2147483647 and returns nothing outside that range.
std::optional<int32_t> parseI32(const std::string& text) {
  if (!text.empty() && text[0] == '-') {
    const std::optional<uint32_t> n = parseU32(text.substr(1));
    // The negative side reaches one further than the positive, so 0x80000000 itself is allowed.
    if (!n || *n > 0x80000000u)
      return std::nullopt;
    // Negated as unsigned, because the lowest value has no positive counterpart in int32_t. For
    // "-5", 0 - 5 wraps to 0xFFFFFFFB, which is -5 as signed.
    return static_cast<int32_t>(0u - *n);
  }
  const std::optional<uint32_t> n = parseU32(text);
  if (!n || *n > 0x7FFFFFFFu)
    return std::nullopt;
  return static_cast<int32_t>(*n);
}

// Two digits make one byte, so an odd length is refused before `out` is touched. After a bad digit
// `out` holds the bytes read so far and must not be used; an empty text gives no bytes and
// succeeds.
bool parseHex(const std::string& text, std::string& out) {
  if (text.size() % 2 != 0)
    return false;
  auto digit = [](char ch) {
    if (ch >= '0' && ch <= '9')
      return ch - '0';
    if (ch >= 'a' && ch <= 'f')
      return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
      return ch - 'A' + 10;
    return -1;
  };
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    // The first digit is the high half: "4f" gives 4 << 4 | 15, which is 79.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// "A:B:C,A:B:C" into its parts, each split at its colons into exactly `parts` texts.
bool parseEntries(const std::string& text, size_t parts,
                  std::vector<std::vector<std::string>>& out) {
  out.clear();
  size_t start = 0;
  // A list of exactly kMaxEntries entries returns from inside the loop; one with more leaves the
  // loop and is refused as a whole.
  while (out.size() < kMaxEntries) {
    const size_t comma = text.find(',', start);
    // Without a further comma the length is npos - start, which is more than remains, so substr
    // takes the rest of the text.
    const std::string entry = text.substr(start, comma - start);
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < parts) {
      // The last part is not searched for colons and takes whatever is left: with three parts,
      // "7:1:2:3" splits into "7", "1" and "2:3". A numeric last part then fails in the caller's
      // number parsing.
      const size_t colon = fields.size() + 1 == parts ? std::string::npos : entry.find(':', at);
      fields.push_back(entry.substr(at, colon - at));
      if (colon == std::string::npos)
        break;
      at = colon + 1;
    }
    // Too few parts or an empty first one refuse the whole text, so a trailing comma fails too.
    // Other parts may be empty here.
    if (fields.size() != parts || fields[0].empty())
      return false;
    out.push_back(std::move(fields));
    if (comma == std::string::npos)
      return true;
    start = comma + 1;
  }
  return false;
}

// The inner host message a `service` line stands for (the words after "service"), or null with
// the reason.
std::unique_ptr<ModuleExchangeMsg> serviceMessage(const std::vector<std::string>& w,
                                                  const std::string& line, std::string& error) {
  // Set up front so that every null return below carries the usage. It stays set on success as
  // well, so callers go by the pointer and not by the text.
  error = kServiceUsage;
  if (w.size() < 2)
    return nullptr;
  const std::string& what = w[1];
  std::vector<std::vector<std::string>> entries;
  if (what == "event" && w.size() == 3) {
    const std::optional<int32_t> event = parseI32(w[2]);
    if (!event)
      return nullptr;
    return std::make_unique<protocol::HostServiceMsg_Event>(*event);
  }
  // The word count is tested first, which makes the later indexes valid; the entries are split
  // only when the words before them fit.
  if (what == "values" && w.size() == 4 && (w[2] == "1" || w[2] == "2") &&
      parseEntries(w[3], 3, entries)) {
    auto msg = std::make_unique<protocol::HostServiceMsg_UserValues>();
    msg->kind = w[2] == "1" ? 1 : 2;
    for (const auto& e : entries) {
      const std::optional<uint32_t> uid = parseU32(e[0]);
      const std::optional<int32_t> first = parseI32(e[1]);
      const std::optional<int32_t> second = parseI32(e[2]);
      // One bad number drops the whole message; no partial list is returned.
      if (!uid || !first || !second)
        return nullptr;
      msg->values.push_back({*uid, *first, *second});
    }
    return msg;
  }
  // The text may be several words, hence no upper limit. It is taken from the line itself, past
  // the first three words, and not joined from the split words.
  if (what == "bulletin" && w.size() >= 4) {
    const std::optional<uint32_t> channel = parseU32(w[2]);
    if (!channel)
      return nullptr;
    auto msg = std::make_unique<protocol::HostServiceMsg_Bulletin>();
    msg->channel = *channel;
    msg->notify = 1;
    msg->bulletin = os::utf8ToWide(restOfLine(line, 3));
    return msg;
  }
  // Entries are split at commas and colons, so a nick or sign in this form can hold neither; the
  // single "uinfo" form takes them as words of their own and has no such limit.
  if (what == "uinfos" && w.size() == 3 && parseEntries(w[2], 4, entries)) {
    auto msg = std::make_unique<protocol::HostServiceMsg_UserInfoList>();
    msg->flag = 1;
    for (const auto& e : entries) {
      const std::optional<uint32_t> uid = parseU32(e[0]);
      const std::optional<int32_t> value = parseI32(e[3]);
      if (!uid || !value)
        return nullptr;
      msg->infos.emplace_back(*uid, e[1], e[2], *value, 0);
    }
    return msg;
  }
  if (what == "uinfo" && w.size() == 6) {
    const std::optional<uint32_t> uid = parseU32(w[2]);
    const std::optional<int32_t> value = parseI32(w[5]);
    if (!uid || !value)
      return nullptr;
    auto msg = std::make_unique<protocol::HostServiceMsg_UserInfo>();
    msg->info = protocol::ServiceMemberInfo(*uid, w[3], w[4], *value, 0);
    return msg;
  }
  if (what == "corps" && w.size() == 5 && parseEntries(w[4], 2, entries)) {
    auto msg = std::make_unique<protocol::HostServiceMsg_CorpsInfo>();
    // Indexing creates the corps under its key. The reference stays valid while the members are
    // added, since msg keeps the map and nothing else is inserted.
    protocol::CorpsInfo& corps = msg->corps[w[2]];
    corps.name = w[3];
    for (const auto& e : entries) {
      const std::optional<uint32_t> uid = parseU32(e[0]);
      if (!uid)
        return nullptr;
      // Each member carries its title as a packed property record of its own, with the title as
      // the one property set here.
      protocol::corpsservice::UserAdditionProperty props;
      props.props[protocol::corpsservice::UserAdditionProperty::kTitleKey] = e[1];
      corps.members.emplace_back(*uid, 0, props.packToString());
    }
    return msg;
  }
  if (what == "packet" && w.size() == 4) {
    const std::optional<uint32_t> uri = parseU32(w[2]);
    RawBody body;
    // An unreadable number or body ends here, before a packet is made.
    if (!uri || !parseHex(w[3], body.bytes))
      return nullptr;
    auto msg = std::make_unique<protocol::HostServiceMsg_SendPacket>();
    msg->packet = std::make_unique<core::OutPacket>(*uri, body);
    return msg;
  }
  return nullptr;
}

// The default stands for the corps message, the one type serviceMessage makes that has no case. A
// new kind of message needs its own case, or it would be recorded under that name.
const char* nameOf(int32_t type) {
  switch (type) {
    case protocol::HostServiceMsg_SendPacket::kType:
      return "HostServiceMsg_SendPacket";
    case protocol::HostServiceMsg_Event::kType:
      return "HostServiceMsg_Event";
    case protocol::HostServiceMsg_UserValues::kType:
      return "HostServiceMsg_UserValues";
    case protocol::HostServiceMsg_Bulletin::kType:
      return "HostServiceMsg_Bulletin";
    case protocol::HostServiceMsg_UserInfo::kType:
      return "HostServiceMsg_UserInfo";
    case protocol::HostServiceMsg_UserInfoList::kType:
      return "HostServiceMsg_UserInfoList";
    default:
      return "HostServiceMsg_CorpsInfo";
  }
}

}  // namespace

// These verbs match the branches of parseServiceCommand; one added here needs a branch there and
// in runServiceCommand, whose last branch takes whatever is left.
bool isServiceVerb(const std::string& verb) {
  return verb == "service" || verb == "invite" || verb == "icons" || verb == "settle" ||
         verb == "sync-role";
}

const char* serviceUsageText() {
  return "  service event N          the service module's event N (0: send my icon values)\n"
         "  service values 1|2 UID:FIRST:SECOND,...\n"
         "                           its icon values (1) or user values (2) of members\n"
         "  service bulletin CHANNEL TEXT\n"
         "                           its bulletin of a channel\n"
         "  service uinfo UID NICK SIGN VALUE\n"
         "                           its information of one member\n"
         "  service uinfos UID:NICK:SIGN:VALUE,...\n"
         "                           its information of many members\n"
         "  service corps KEY NAME UID:TITLE,...\n"
         "                           a corps and the titles of its members\n"
         "  service packet URI HEX   a packet for the session to send to the signal proxies\n"
         "  invite UID               invite a user into my sub-channel\n"
         "  icons A B C D            set my icon values (A, B: item numbers; C, D: numbers)\n"
         "  settle 0|1               settle in the channel's guild (1) or leave it (0)\n"
         "  sync-role                ask the servers to synchronise my role\n";
}

// Needs at least one word. The command is written only on success; for a verb without a branch the
// result is false and error stays as it was.
bool parseServiceCommand(const std::vector<std::string>& w, const std::string& line, Command& c,
                         std::string& error) {
  const std::string& verb = w[0];
  bool ok = false;
  if (verb == "service") {
    // The message is built just to test the line and is deleted at once; runServiceCommand builds
    // the one that is sent.
    ok = serviceMessage(w, line, error) != nullptr;
  } else if (verb == "invite") {
    // What is tested is whether a number was read, not its value, so 0 passes.
    ok = w.size() == 2 && parseU32(w[1]);
    error = "usage: invite UID";
  } else if (verb == "icons") {
    ok = w.size() == 5 && parseU32(w[1]) && parseU32(w[2]) && parseU32(w[3]) && parseU32(w[4]);
    error = "usage: icons A B C D (four numbers)";
  } else if (verb == "settle") {
    ok = w.size() == 2 && (w[1] == "0" || w[1] == "1");
    error = "usage: settle 0|1";
  } else if (verb == "sync-role") {
    ok = w.size() == 1;
    error = "usage: sync-role";
  }
  if (!ok)
    return false;
  // The branches set their usage before the outcome is known, so it is removed once the line has
  // passed.
  error.clear();
  c.kind = Command::Kind::kService;
  c.field = verb;
  // The whole line is kept because the arguments differ too much from verb to verb for the
  // command's fields, and because a bulletin needs its text as typed.
  c.text = line;
  return true;
}

// Expects a command that parseServiceCommand accepted: the words are indexed and the numbers
// dereferenced without another check. False comes with the reason in error and without a "sent"
// record.
bool runServiceCommand(protocol::session::ISession& session, uint32_t sid,
                       const std::string& sidText, const Command& c, EventLog& log,
                       const HostMsgSender& send, std::string& error) {
  const std::vector<std::string> w = splitWords(c.text);
  const std::string& verb = c.field;
  std::string what;
  if (verb == "service") {
    std::unique_ptr<ModuleExchangeMsg> inner = serviceMessage(w, c.text, error);
    if (!inner)
      return false;
    protocol::HostMsg_ServiceMsg msg;
    msg.sid = sid;
    // A borrowed pointer: inner keeps ownership and deletes the message at the end of this block,
    // so send has to be finished with it when it returns.
    msg.inner = inner.get();
    send(msg, "HostMsg_ServiceMsg",
         JsonObject().add("sid", sid).add("inner", nameOf(inner->type)).add("type", inner->type));
    what = "service message " + std::to_string(inner->type) + " handed over";
  } else if (verb == "invite") {
    // The user's key is the uid with a fixed ending: 7 becomes "7_@U".
    const std::u16string key = os::utf8ToWide(w[1] + "_@U");
    session.inviteUserToMyChannel(key);
    what = "uid " + w[1] + " invited";
  } else if (verb == "icons") {
    // Asked for at each run, as a session may have no member list; the command then fails before
    // anything is set.
    protocol::session::ISessionMemberList* list = session.getMemberList();
    if (list == nullptr) {
      error = "icons: the channel has no member list";
      return false;
    }
    // The first two numbers become ids of user items. The last two were checked as numbers but are
    // handed on as the text that was typed.
    list->setMyGamingInfo({*parseU32(w[1]), kUserItem}, {*parseU32(w[2]), kUserItem},
                          os::utf8ToWide(w[3]), os::utf8ToWide(w[4]));
    what = "icon values set";
  } else if (verb == "settle") {
    protocol::HostMsg_SetSettle settle;
    settle.sid = sid;
    // Parsing let through just "0" and "1", so anything but "1" means leaving.
    settle.flag = w[1] == "1" ? 1 : 0;
    send(settle, "HostMsg_SetSettle", JsonObject().add("sid", sid).add("flag", w[1] == "1"));
    what = w[1] == "1" ? "settle request sent" : "leave request sent";
  } else {
    // Reached for sync-role, the one verb left after the branches above.
    protocol::HostMsg_SyncUserRole sync;
    sync.sid = sid;
    send(sync, "HostMsg_SyncUserRole", JsonObject().add("sid", sid));
    what = "role synchronisation asked";
  }
  // Tells that the request went out; an answer to it, if there is one, is not awaited here.
  log.record("sent", std::nullopt, "channel " + sidText + ": " + what,
             JsonObject().add("channel", sidText).add("command", verb));
  return true;
}

}  // namespace sessionhost

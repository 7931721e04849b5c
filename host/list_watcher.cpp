/*
 * Writes a channel's member-list notices to the event log and renders the channel tree as text.
 * Single-item notices pass through describe, which asks the list for key and name, and then
 * through note; bulk notices use noteEntries, which splits long lists over several events. The two
 * load notices also keep the loading_ and loaded_ flags. describeTree does not depend on the
 * watcher: it rebuilds the hierarchy from id and parent pairs and prints it depth first.
 */
#include "host/list_watcher.h"

#include <algorithm>
#include <map>

#include "host/session_watcher.h"
#include "platform/os/text.h"

namespace sessionhost {

namespace {

using protocol::session::ItemId;
using protocol::session::TreeEntry;

// The kind half of an ItemId: describeTree names members with kUser and channels with kSubChannel.
constexpr int32_t kUser = 0;
constexpr int32_t kSubChannel = 1;
// As a parent id this marks a channel without a parent, which describeTree makes a root.
constexpr uint32_t kNone = 0xFFFFFFFFu;

std::string u8(const std::u16string& text) {
  return os::wideToUtf8(text);
}

// What the list shows of a member besides its nick: VIP value and properties, the mobile flag,
// both icon pairs when set, its corps and title. Empty when there is none of it.
std::string decorationOf(protocol::session::ISessionMemberList& list, uint32_t uid) {
  std::string out;
  auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
  Userstore::VipProps props;
  list.getUserAttr17(uid, props);
  const uint32_t vipValue = list.getUserValue20(uid);
  if (vipValue != 0 || !props.empty()) {
    std::string vip = "vip " + std::to_string(vipValue);
    for (const auto& [key, text] : props)
      vip += " " + std::to_string(key) + "=" + JsonObject::quote(text);
    add(vip);
  }
  if (list.isMobileUser(uid))
    add("mobile");
  const auto icons0 = list.getGamingPair(0, uid);
  const auto icons1 = list.getGamingPair(1, uid);
  auto pair = [](std::pair<int32_t, int32_t> p) {
    return std::to_string(p.first) + "-" + std::to_string(p.second);
  };
  // One positive number in either pair is enough, and then both pairs are printed: (0, 0) and (3,
  // 0) give "icons 0-0 3-0".
  if ((icons0.first > 0 || icons0.second > 0) || (icons1.first > 0 || icons1.second > 0))
    add("icons " + pair(icons0) + " " + pair(icons1));
  const std::string corps = u8(list.getCorpsName(uid));
  if (!corps.empty())
    add("corps " + JsonObject::quote(corps) + " " + JsonObject::quote(u8(list.getCorpsTitle(uid))));
  return out;
}

}  // namespace

// An item whose key text is empty reads "none", and a name is added only when the list has one, so
// the result is never empty.
std::string ListWatcher::describe(const ItemId& item) {
  const std::string key = u8(list_->getItemKey(item));
  const std::string name = u8(list_->getName(item));
  std::string out = key.empty() ? std::string("none") : key;
  if (!name.empty())
    out += " " + JsonObject::quote(name);
  return out;
}

void ListWatcher::note(const char* name, const std::string& what, const JsonObject& fields) {
  noteWatcherCall(log_, sidText_, name, what, fields);
}

void ListWatcher::noteItem(const char* name, const char* verb, const ItemId& item,
                           const ItemId& parent) {
  const std::string what = describe(item);
  const std::string in = describe(parent);
  note(name, what + " " + verb + " (in " + in + ")",
       JsonObject().add("item", what).add("parent", in));
}

void ListWatcher::noteEntries(const char* name, const char* verb,
                              const std::vector<TreeEntry>& entries) {
  // One event with the count, the first items on the readable line and the first hundred in
  // the event file; every further hundred in a line of its own.
  std::string shown;
  std::string items = "[";
  size_t line = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TreeEntry& e = entries[i];
    const std::string item = describe({e.id, e.kind});
    if (i < kItemsShown)
      shown += (shown.empty() ? "" : ", ") + item;
    items += (items.size() > 1 ? "," : "") +
             JsonObject::quote(item + " in " + describe({e.parentId, e.parentKind}));
    const bool full = (i + 1) % kItemsPerEventLine == 0 || i + 1 == entries.size();
    if (!full)
      continue;
    items += "]";
    if (line == 0) {
      JsonObject fields;
      fields.add("channel", sidText_).add("count", static_cast<int64_t>(entries.size()));
      fields.addRaw("items", items);
      std::string what = std::to_string(entries.size()) + " " + verb;
      if (!shown.empty())
        what += ": " + shown + (entries.size() > kItemsShown ? ", ..." : "");
      // The code is the count of the whole notice, not of this line, so a search for
      // "onEntriesAdded:250" finds a notice of 250 entries.
      log_.record(name, static_cast<int64_t>(entries.size()), "channel " + sidText_ + ": " + what,
                  fields);
    } else {
      JsonObject fields;
      fields.add("channel", sidText_).add("from", static_cast<int64_t>(line * kItemsPerEventLine));
      fields.addRaw("items", items);
      // The changed name keeps a search for the notice from matching its continuation lines, and
      // the empty text prints nothing.
      log_.record(std::string(name) + "More", std::nullopt, std::string(), fields);
    }
    ++line;
    items = "[";
  }
  // An empty notice is an event, but not worth a readable line.
  if (entries.empty()) {
    // The loop did not run for an empty notice, so nothing has been recorded yet; code 0 makes it
    // possible to search for one.
    log_.record(name, int64_t{0}, std::string(),
                JsonObject().add("channel", sidText_).add("count", int64_t{0}));
  }
}

void ListWatcher::onListReload() {
  note("onListReload", "member list to be read again", JsonObject());
}

void ListWatcher::onItemChanged(const ItemId& item, const ItemId& parent) {
  noteItem("onItemChanged", "changed", item, parent);
}

void ListWatcher::onItemMoved(const ItemId& item, const ItemId& oldParent,
                              const ItemId& newParent) {
  const std::string what = describe(item);
  const std::string from = describe(oldParent);
  const std::string to = describe(newParent);
  note("onItemMoved", what + " moved from " + from + " to " + to,
       JsonObject().add("item", what).add("from", from).add("to", to));
}

void ListWatcher::onItemAdded(const ItemId& item, const ItemId& parent) {
  noteItem("onItemAdded", "added", item, parent);
}

void ListWatcher::onItemRemoved(const ItemId& item, const ItemId& parent) {
  noteItem("onItemRemoved", "removed", item, parent);
}

void ListWatcher::onEntriesAdded(const std::vector<TreeEntry>& entries) {
  noteEntries("onEntriesAdded", "entries added", entries);
}

void ListWatcher::onItemsRemoved(const std::vector<TreeEntry>& entries) {
  noteEntries("onItemsRemoved", "members left", entries);
}

// Counts users by walking the tracker's channels, and re-synced members by adding up the second
// number of each pair in counts. Both totals go into the event fields, but the readable line
// mentions the re-sync only when counts holds something.
void ListWatcher::onLoadStarting(const protocol::session::ResyncMemberCounts& counts,
                                 const protocol::session::IMemberUInfoTracker& tracker) {
  loading_ = true;
  size_t users = 0;
  for (uint32_t i = 0; i < tracker.getChannelCount(); ++i) {
    // A null child list adds no users for that channel.
    if (const std::vector<ItemId>* children = tracker.findChildren(tracker.getChannel(i)))
      users += children->size();
  }
  size_t resynced = 0;
  for (const auto& [sub, pair] : counts)
    resynced += pair.second;
  note("onLoadStarting",
       "loading the information of " + std::to_string(users) + " users in " +
           std::to_string(tracker.getChannelCount()) + " sub-channels" +
           (counts.empty() ? std::string()
                           : "; the re-sync counted " + std::to_string(resynced) + " members"),
       JsonObject()
           .add("users", static_cast<int64_t>(users))
           .add("subChannels", tracker.getChannelCount())
           .add("resyncMembers", static_cast<int64_t>(resynced)));
}

void ListWatcher::onLoadFinished() {
  loading_ = false;
  // This flag stays set during a later load too, when loading_ is true again.
  loaded_ = true;
  note("onLoadFinished", "every member's information arrived", JsonObject());
}

void ListWatcher::onOwnInfo() {
  note("onOwnInfo", "my own member information arrived", JsonObject());
}

// Works in three steps: collect the known ids, divide them into roots and children, then walk down
// from the roots with one line per channel. Members are read from the list channel by channel
// during the walk.
std::vector<std::string> describeTree(protocol::session::ISessionMemberList& list,
                                      uint32_t topSid) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  list.getChannelTree(pairs);
  std::map<uint32_t, std::vector<uint32_t>> children;
  std::map<uint32_t, bool> known;
  for (const auto& [id, parent] : pairs)
    known[id] = true;
  std::vector<uint32_t> roots;
  for (const auto& [id, parent] : pairs) {
    // A channel becomes a root when it is the top one, has no parent, names a parent the pairs do
    // not hold, or names itself. Without the known test, a channel with an absent parent would
    // hang under an id the walk never visits and would be missing from the output.
    if (id == topSid || parent == kNone || known.count(parent) == 0 || parent == id)
      roots.push_back(id);
    else
      children[parent].push_back(id);
  }
  // The top channel first, then sub-channels whose parent the tree does not hold.
  std::stable_partition(roots.begin(), roots.end(), [topSid](uint32_t id) { return id == topSid; });
  std::vector<std::string> lines;
  std::map<uint32_t, bool> seen;
  struct Step {
    uint32_t id;
    size_t depth;
  };
  std::vector<Step> stack;
  // The stack gives back its last entry first, so roots are pushed in reverse to come out in
  // order; children are pushed the same way.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it)
    stack.push_back({*it, 0});
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    // An id can be pushed more than once if the pairs repeat it, and only its first visit prints a
    // line.
    if (seen[step.id])
      continue;
    seen[step.id] = true;
    const ItemId channel{step.id, kSubChannel};
    std::vector<ItemId> members;
    list.getChildren(channel, members);
    std::string line = "tree: " + std::string(step.depth * 2, ' ') + std::to_string(step.id) + " " +
                       JsonObject::quote(u8(list.getName(channel))) + ", " +
                       std::to_string(list.getMemberCount(step.id)) + " members";
    std::string names;
    size_t shown = 0;
    for (const ItemId& m : members) {
      // The cap also bounds the work for a large channel, since decorationOf makes several list
      // calls for each member shown.
      if (shown == kMembersShown)
        break;
      const std::string nick = u8(list.getName({m.id, kUser}));
      const std::string decoration = decorationOf(list, m.id);
      names += (names.empty() ? "" : ", ") + (nick.empty() ? std::string("?") : nick) + " (" +
               std::to_string(m.id) + (decoration.empty() ? "" : ": " + decoration) + ")";
      ++shown;
    }
    // The dots mark members left out: of 25 members read, 20 are named. The count earlier in the
    // line comes from getMemberCount, not from this list.
    if (!names.empty())
      line += ": " + names + (members.size() > shown ? ", ..." : "");
    lines.push_back(line);
    auto kids = children.find(step.id);
    if (kids == children.end())
      continue;
    // Pushing the children right after their parent's line prints the whole subtree before the
    // next sibling. Each level indents by two spaces, so depth 2 gets four.
    for (auto it = kids->second.rbegin(); it != kids->second.rend(); ++it)
      stack.push_back({*it, step.depth + 1});
  }
  return lines;
}

}  // namespace sessionhost

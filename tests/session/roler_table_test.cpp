// The role table over a small channel tree.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame/log.h"
#include "session/roler_table.h"

namespace {

using protocol::session::MRolerAndCh;
using protocol::session::RoleList;
using protocol::session::RolerTable;
using protocol::session::RoleTree;

constexpr uint32_t kTop = 1;

// Top channel 1; 5 and 8 under it, 7 under 5; 9 under it, 10 under 9, 11 under 10.
class FakeTree : public RoleTree {
 public:
  uint32_t getTopSid() const override { return kTop; }
  // The top channel has no entry either, so a walk upwards from 11 goes 10, 9, 1 and then ends
  // with kNoParent, just as it ends at once for an unknown channel such as 12.
  uint32_t getChannelParent(uint32_t channel) const override {
    auto it = parents.find(channel);
    return it == parents.end() ? kNoParent : it->second;
  }
  void onRolesChanged(uint32_t uid) override { changed.push_back(uid); }

  std::map<uint32_t, uint32_t> parents{{5, kTop}, {8, kTop}, {7, 5}, {9, kTop}, {10, 9}, {11, 10}};
  // Uids in the order of the calls, repeats included, so a test can check both who was reported
  // and how often.
  std::vector<uint32_t> changed;
};

class RolerTableTest : public ::testing::Test {
 protected:
  FakeTree tree_;
  // Declared after tree_ because it keeps working through that pointer; members are destroyed in
  // reverse order, so the tree outlives the table.
  RolerTable table_{&tree_};
};

TEST_F(RolerTableTest, EffectiveRoleInAChannel) {
  // A 150 is the entry whose result depends on the tree. Held in 7 it stays 150 there, because the
  // parent of 7 is 5; held in 8, directly under the top, it reads 175. From a channel below its
  // own it also reads 175, and from an unrelated or unknown channel 100.
  const struct {
    const char* name;
    RoleList list;
    uint32_t channel;
    int32_t role;
  } cases[] = {
      {"nothing", {}, 7, 25},
      {"400 wins wherever it stands", {{5, 100}, {0, 400}}, 7, 400},
      {"20 wins over a higher role", {{7, 200}, {1, 20}}, 7, 20},
      {"channel 0 is the fallback", {{0, 200}}, 7, 200},
      {"channel 0 only when nothing else counts", {{0, 200}, {7, 100}}, 7, 100},
      {"top channel entry counts everywhere", {{kTop, 230}}, 11, 230},
      {"150 in its own channel below a sub-channel", {{7, 150}}, 7, 150},
      {"150 in its own channel under the top", {{8, 150}}, 8, 175},
      {"150 of the parent", {{5, 150}}, 7, 175},
      {"150 of the grandparent", {{9, 150}}, 11, 175},
      {"150 seen from a channel of unknown place", {{9, 150}}, 12, 100},
      {"150 of an unrelated channel", {{9, 150}}, 7, 100},
      {"150 elsewhere does not lower a higher role", {{7, 200}, {9, 150}}, 7, 200},
      {"a lower later entry is skipped", {{7, 88}, {kTop, 66}}, 7, 88},
      {"another channel's role does not count", {{8, 200}}, 7, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table_.effectiveRole(c.list, c.channel), c.role);
  }
}

TEST_F(RolerTableTest, UnknownAndEmptyUsersAreMembers) {
  EXPECT_EQ(table_.getRole(3, 7), 25);
  // Starts at 0 to show that the default 25 is written even when the call returns false for an
  // unknown user.
  int32_t highest = 0;
  EXPECT_FALSE(table_.getHighestRole(3, highest));
  EXPECT_EQ(highest, 25);

  table_.setUserRoles(3, {{7, 100}, {0, 300}});
  EXPECT_TRUE(table_.getHighestRole(3, highest));
  EXPECT_EQ(highest, 300);
  // Empties the list but keeps the user, so the next highest-role call returns true with 25.
  table_.clearUserRoles(3);
  EXPECT_EQ(table_.getRole(3, 7), 25);
  EXPECT_TRUE(table_.getHighestRole(3, highest));  // still known
  EXPECT_EQ(highest, 25);
}

TEST_F(RolerTableTest, InvalidRolesAreFilteredOnlyBySetAndReplaceIfChanged) {
  // Role 10 is the invalid one here; the filtered list keeps just the 100.
  const RoleList withInvalid{{7, 10}, {7, 100}};
  const RoleList valid{{7, 100}};

  EXPECT_TRUE(table_.setUserRoles(1, withInvalid));
  EXPECT_EQ(*table_.find(1), valid);
  // The comparison uses the filtered list, so handing in the same invalid entry again does not
  // count as a change.
  EXPECT_FALSE(table_.setUserRoles(1, withInvalid));  // the same after filtering
  EXPECT_TRUE(table_.setUserRoles(1, {{8, 200}}));

  RoleList stored{{8, 200}};
  EXPECT_TRUE(RolerTable::replaceIfChanged(stored, withInvalid));
  EXPECT_EQ(stored, valid);

  table_.replaceUserRoles(2, withInvalid);
  EXPECT_EQ(*table_.find(2), withInvalid);
  table_.addRole(3, {7, 10});
  EXPECT_EQ(*table_.find(3), (RoleList{{7, 10}}));

  // An empty list removes the user here, whereas clearUserRoles leaves a known user without roles.
  table_.replaceUserRoles(2, {});
  EXPECT_EQ(table_.find(2), nullptr);  // forgotten
}

TEST_F(RolerTableTest, AddKeepsTheFirstEntryOfAChannel) {
  table_.addRole(1, {7, 100});
  table_.addRole(1, {7, 200});
  table_.addRole(1, {8, 150});
  EXPECT_EQ(*table_.find(1), (RoleList{{7, 100}, {8, 150}}));

  // User 1 is already known, so even an entry for the new channel 9 is dropped; user 2 is not and
  // gets it.
  table_.addIfUnknown(1, {9, 300});
  table_.addIfUnknown(2, {9, 300});
  EXPECT_EQ(table_.find(1)->size(), 2u);
  EXPECT_EQ(*table_.find(2), (RoleList{{9, 300}}));
}

TEST_F(RolerTableTest, RoleChange) {
  // Changing to 150 drops the entries of other roles and appends the new one. Going from 150 to
  // 100 takes out that channel's own 150, and an explicit 100 is stored if nothing would be left.
  // Where the 150 belongs to the parent, the list stays as it was.
  const struct {
    const char* name;
    bool known;
    RoleList before;
    uint32_t channel;
    int32_t role;
    RoleList after;
  } cases[] = {
      {"unknown user", false, {}, 7, 200, {{7, 200}}},
      {"to 150 keeps the other 150 entries",
       true,
       {{8, 150}, {7, 150}, {kTop, 200}},
       11,
       150,
       {{8, 150}, {7, 150}, {11, 150}}},
      {"to 150 again in the same channel", true, {{7, 150}}, 7, 150, {{7, 150}}},
      {"150 to 100 removes the entry, others left", true, {{7, 150}, {8, 150}}, 7, 100, {{8, 150}}},
      {"150 to 100 removes the last entry", true, {{7, 150}}, 7, 100, {{7, 100}}},
      {"175 from the parent to 100 removes nothing", true, {{5, 150}}, 7, 100, {{5, 150}}},
      {"any other change replaces the list", true, {{7, 150}, {8, 200}}, 7, 88, {{7, 88}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the user so that no list of the previous row remains; the row for an unknown user
    // depends on it.
    table_.replaceUserRoles(1, {});
    if (c.known) {
      table_.replaceUserRoles(1, c.before);
      if (c.before.empty())
        table_.clearUserRoles(1);
    }
    table_.applyRoleChange(1, c.channel, c.role);
    ASSERT_NE(table_.find(1), nullptr);
    EXPECT_EQ(*table_.find(1), c.after);
  }
}

std::string logText() {
  std::ifstream in(logtest::currentFileName(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Advances by one character after each hit, so overlapping matches would count too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST_F(RolerTableTest, MergeWithMembersWalksBothSidesInUidOrder) {
  logtest::setFolders("", ::testing::TempDir());
  WriteLog(kLogInfo, "merge test start");
  table_.setUserRoles(10, {{7, 100}});  // same on both sides
  table_.setUserRoles(20, {{7, 100}});  // changes
  table_.setUserRoles(30, {{7, 200}});  // only in the table
  table_.setUserRoles(50, {{7, 200}});  // after the members end
  // The walk meets 10 (equal), 20 (differs once the invalid 10 is filtered), 25 (members only), 30
  // (table only), 40 (members only) and 50 (table only).
  const std::map<uint32_t, RoleList> members{
      {10, {{7, 100}}}, {20, {{7, 150}, {7, 10}}}, {25, {{7, 300}}}, {40, {{7, 300}}}};
  // The log may already hold such lines, so the check below uses the difference.
  const size_t before = countOf(logText(), "error condition, uid");

  table_.mergeWithMembers(members);

  // Emptying 30 and 50 is not reported, and neither were the setUserRoles calls above.
  EXPECT_EQ(tree_.changed, std::vector<uint32_t>{20});
  EXPECT_EQ(*table_.find(10), (RoleList{{7, 100}}));
  EXPECT_EQ(*table_.find(20), (RoleList{{7, 150}}));
  EXPECT_TRUE(table_.find(30)->empty());
  EXPECT_TRUE(table_.find(50)->empty());
  // A uid known only to the members is logged and not added to the table.
  EXPECT_EQ(table_.find(25), nullptr);
  const std::string text = logText();
  EXPECT_EQ(countOf(text, "error condition, uid") - before, 2u);
  EXPECT_NE(text.find("error condition, uid 25"), std::string::npos);
  EXPECT_NE(text.find("error condition, uid 40"), std::string::npos);
}

}  // namespace

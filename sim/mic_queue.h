// The simulator's microphone queues: one per sub-channel, with its switches, its users in order,
// the head's turn and the chorus. Requests come in, pushes go out; the simulator delivers them
// and runs the turn timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/channel_config.h"

namespace proxysim {

// What one request or timer caused.
struct QueueEffects {
  struct Send {
    uint32_t sub = 0;      // the sub-channel whose users hear it
    uint32_t onlyUid = 0;  // non-zero: that user alone
    std::string packet;    // framed, not yet wrapped
  };
  std::vector<Send> sends;
  std::vector<std::string> notes;
  // Sub-channels whose turn timer starts afresh (with the head's limit) or stops.
  std::map<uint32_t, uint32_t> startTimers;  // sub -> milliseconds
  std::set<uint32_t> stopTimers;
};

class MicQueues {
 public:
  // The role from which a user may manage a queue.
  static constexpr uint16_t kManagerRole = 100;
  // The chorus holds the head and at most four more.
  static constexpr size_t kChorusCapacity = 5;

  explicit MicQueues(const ChannelConfig& channel) : channel_(channel) {}

  // A queue request (URI and body without header) of uid, who sits in sub-channel sub.
  void onRequest(uint32_t uid, uint32_t sub, uint32_t uri, const std::string& body,
                 QueueEffects& out);
  // 819|2: the whole state of sub for uid alone.
  void sendState(uint32_t uid, uint32_t sub, QueueEffects& out);
  // The head's turn in sub ran out.
  void onTurnEnded(uint32_t sub, QueueEffects& out);
  // uid left the channel: every queue that held the user says so.
  void onUserLeft(uint32_t uid, QueueEffects& out);

  // For tests: the users of sub's queue, head first.
  std::vector<uint32_t> users(uint32_t sub) const;
  std::set<uint32_t> chorus(uint32_t sub) const;

 private:
  struct Queue {
    bool muted = false;
    bool disabled = false;
    uint32_t turnTime = 0;  // seconds
    uint32_t limit = 0;     // seconds
    std::chrono::steady_clock::time_point turnStart;
    std::vector<uint32_t> uids;
    std::set<uint32_t> chorus;
  };

  Queue& queueOf(uint32_t sub);
  bool mayManage(uint32_t uid, uint32_t sub) const;
  // The head changed (or the queue emptied): the chorus goes, a new head gets its turn.
  void headChanged(uint32_t sub, Queue& q, QueueEffects& out);
  void startTurn(uint32_t sub, Queue& q, QueueEffects& out);
  static bool contains(const Queue& q, uint32_t uid);
  static void push(QueueEffects& out, uint32_t sub, std::string packet);

  const ChannelConfig& channel_;
  std::map<uint32_t, Queue> queues_;
};

}  // namespace proxysim

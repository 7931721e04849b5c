// The host's audio thread of one channel: while the user talks it hands the session a frame
// every 20 ms, as single frames (transfer modes 1 and 2) or as 4-frame voice records with the
// host's own sequence numbers (mode 0), then tells the session the talk stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace protocol::session {
class IAudioSession;
}

namespace sessionhost {

class Talker {
 public:
  static constexpr uint32_t kFrameMs = 20;
  static constexpr uint32_t kFramesPerRecord = 4;
  static constexpr uint32_t kSeqStep = 2;

  struct Plan {
    uint32_t uid = 0;
    int32_t mode = 0;  // the channel's transfer mode (ISession slot 31)
    int32_t codec = 2;
    uint32_t ms = 0;
  };
  struct Result {
    uint32_t frames = 0;   // handed to the session
    uint32_t records = 0;  // mode 0 records among them
    uint32_t refused = 0;  // calls the session answered with 2
    bool cut = false;      // stopped before the end: the session was not told
  };
  // Runs on the talker's thread when the talk is over: talking() is false by then and a new
  // talk may start. It must not call the talker (start joins this thread under its lock).
  using DoneFn = std::function<void(const Result&)>;

  explicit Talker(protocol::session::IAudioSession* session) : session_(session) {}
  // Stops and joins.
  ~Talker();
  Talker(const Talker&) = delete;
  Talker& operator=(const Talker&) = delete;

  // False when a talk is still going.
  bool start(const Plan& plan, DoneFn done);
  // Ends a talk early and joins the thread; the session is not called any more.
  void stop();
  bool talking() const;

 private:
  void run(Plan plan, DoneFn done);
  // Sleeps until `until`; false when stopped meanwhile.
  bool sleepUntil(std::chrono::steady_clock::time_point until);

  protocol::session::IAudioSession* session_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  bool running_ = false;   // guarded by mutex_
  // Frame counters and the host's own sequence numbers (mode 0) go on from talk to talk; the
  // talker's thread alone uses them while it runs.
  uint32_t nextCounter_ = 0;
  uint32_t nextSeq_ = kSeqStep;
};

}  // namespace sessionhost

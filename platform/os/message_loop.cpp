// The message loop, hidden windows and thread timers.
#include "platform/os/message_loop.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "platform/os/clock.h"
#include "platform/os/loop_state.h"
#include "platform/os/timers.h"
#include "platform/os/window.h"

namespace os {
namespace {

// Longest sleep of an idle loop before it looks again (predicates of runUntil may watch state
// that another thread changes without waking the loop).
constexpr uint32_t kIdlePollMs = 10;

using detail::LoopState;
using detail::Message;
using detail::TimerRecord;
using detail::WindowState;
using SteadyClock = std::chrono::steady_clock;

// Window handles -> windows. Lock order: this registry, then a loop's mutex.
struct WindowRegistry {
  std::mutex mutex;
  std::unordered_map<WindowHandle, std::shared_ptr<WindowState>> windows;
  WindowHandle next = 1;
};

// Timer ids -> the loop that owns them, so any thread (an exit handler too) can kill a timer.
// Lock order: this registry, then a loop's mutex.
struct TimerRegistry {
  std::mutex mutex;
  std::unordered_map<TimerId, std::weak_ptr<LoopState>> owners;
  TimerId next = 1;
};

// Both registries are never destroyed: windows, timers and exit handlers may outlive statics.
WindowRegistry& windowRegistry() {
  static auto* registry = new WindowRegistry;
  return *registry;
}

TimerRegistry& timerRegistry() {
  static auto* registry = new TimerRegistry;
  return *registry;
}

thread_local MessageLoop* t_loop = nullptr;
thread_local bool t_loopGone = false;

struct LoopOwner {
  ~LoopOwner() {
    delete t_loop;
    t_loop = nullptr;
    t_loopGone = true;
  }
};

void discard(const Message& m) {
  if (m.discard != nullptr) {
    m.discard(m.msg, m.w, m.l);
  }
}

void runDeferred(LoopState& s) {
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      batch.swap(s.deferred);
    }
    if (batch.empty()) {
      return;
    }
    for (auto& fn : batch) {
      fn();
    }
  }
}

// Marks a dispatch on the stack; frees what deleteLater queued once the outermost one returns.
class DispatchScope {
 public:
  explicit DispatchScope(LoopState& s) : s_(s) { ++s_.depth; }
  ~DispatchScope() {
    if (--s_.depth == 0) {
      runDeferred(s_);
    }
  }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  LoopState& s_;
};

std::shared_ptr<WindowState> findWindow(WindowHandle handle) {
  WindowRegistry& registry = windowRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.windows.find(handle);
  return it == registry.windows.end() ? nullptr : it->second;
}

void dispatchMessage(LoopState& s, const Message& m) {
  if (m.task) {
    DispatchScope scope(s);
    (*m.task)();
    return;
  }
  std::shared_ptr<WindowState> window = findWindow(m.window);
  if (!window || !window->handler) {
    discard(m);
    return;
  }
  // A copy, so the handler may replace itself or destroy its window while it runs.
  Window::Handler handler = window->handler;
  DispatchScope scope(s);
  handler(m.msg, m.w, m.l);
}

// Handles the messages that were posted before the call, in order; what they (or other threads)
// post meanwhile waits for the next turn, so a handler that keeps posting never holds one turn
// open and timers and runUntil's deadline still get their say. *now gets the clock read when
// the turn's messages were taken: every timer due by then fell due before any message of a later
// turn was posted. With stop set, returns early (false) once it is true after a message.
using StopFn = const std::function<bool()>*;

bool drainSnapshot(LoopState& s, uint64_t* now, size_t& handled, StopFn stop = nullptr) {
  uint64_t end = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    end = s.nextSeq;
    if (now != nullptr) {
      *now = clockMs();
    }
  }
  for (;;) {
    Message m{};
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.queue.empty() || s.queue.front().seq >= end) {
        return true;
      }
      m = s.queue.front();
      s.queue.pop_front();
    }
    dispatchMessage(s, m);
    ++handled;
    if (stop != nullptr && (*stop)()) {
      return false;
    }
  }
}

// Whether a message the owner thread posted itself (a handler's follow-up) still waits.
bool ownPostWaiting(LoopState& s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  return !s.queue.empty() && s.queue.front().seq <= s.lastOwnSeq;
}

// The manual clock's drain: its time stands still while messages run, so what handlers post
// comes before the next timer too. What other threads keep posting waits for a later pass, so a
// flood from them cannot hold the clock's advance open.
void drainPosted(LoopState& s) {
  size_t handled = 0;
  do {
    drainSnapshot(s, nullptr, handled);
  } while (ownPostWaiting(s));
}

// Fires rec when it is still alive and due at now; re-arms it first, so the callback may kill
// or re-arm it. A timer that fell a period or more behind re-arms from the current time.
bool fireTimer(LoopState& s, const std::shared_ptr<TimerRecord>& rec, uint64_t now) {
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!rec->alive || rec->due > now) {
      return false;
    }
    const uint64_t current = clockMs();
    uint64_t next = rec->due + rec->period;
    if (next <= current) {
      next = current + rec->period;
    }
    rec->due = next;
  }
  DispatchScope scope(s);
  rec->callback();
  return true;
}

bool earlier(const std::shared_ptr<TimerRecord>& a, const std::shared_ptr<TimerRecord>& b) {
  return a->due != b->due ? a->due < b->due : a->order < b->order;
}

void fireDueTimers(LoopState& s, uint64_t now, size_t& handled, StopFn stop = nullptr) {
  struct Due {
    uint64_t due;
    uint64_t order;
    std::shared_ptr<TimerRecord> rec;
  };
  std::vector<Due> due;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& [id, rec] : s.timers) {
      if (rec->alive && rec->due <= now) {
        due.push_back(Due{rec->due, rec->order, rec});
      }
    }
  }
  std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  for (const Due& d : due) {
    if (fireTimer(s, d.rec, now)) {
      ++handled;
      if (stop != nullptr && (*stop)()) {
        return;
      }
    }
  }
}

// Sleeps until there is work, the deadline, the next timer or the idle poll, whichever is first.
void waitForWork(LoopState& s, SteadyClock::time_point deadline, bool wakeOnQuit) {
  std::unique_lock<std::mutex> lock(s.mutex);
  auto ready = [&] { return !s.queue.empty() || s.woken || (wakeOnQuit && s.quitting); };
  if (!ready()) {
    SteadyClock::time_point until =
        std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(kIdlePollMs));
    bool timerDue = false;
    const uint64_t now = clockMs();
    for (const auto& [id, rec] : s.timers) {
      if (rec->alive && rec->due <= now) {
        timerDue = true;
        break;
      }
      if (rec->alive) {
        until = std::min(
            until, SteadyClock::now() + std::chrono::milliseconds(realSpanMs(rec->due - now)));
      }
    }
    if (!timerDue) {
      s.cv.wait_until(lock, until, ready);
    }
  }
  s.woken = false;
}

}  // namespace

// ---- MessageLoop ----

MessageLoop::MessageLoop() : state_(std::make_shared<LoopState>()) {
  state_->owner = std::this_thread::get_id();
}

MessageLoop& MessageLoop::current() {
  if (t_loop == nullptr) {
    t_loop = new MessageLoop();
    if (!t_loopGone) {
      static thread_local LoopOwner owner;
      (void)owner;
    }
  }
  return *t_loop;
}

MessageLoop::~MessageLoop() {
  LoopState& s = *state_;
  std::deque<Message> queue;
  std::map<TimerId, std::shared_ptr<TimerRecord>> timers;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.dead = true;
    queue.swap(s.queue);
    timers.swap(s.timers);
    for (auto& [id, rec] : timers) {
      rec->alive = false;
    }
  }
  {
    TimerRegistry& registry = timerRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& [id, rec] : timers) {
      registry.owners.erase(id);
    }
  }
  for (const Message& m : queue) {
    discard(m);
  }
  runDeferred(s);
  timers.clear();
}

void MessageLoop::run() {
  LoopState& s = *state_;
  for (;;) {
    pumpPending();
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.quitting) {
        s.quitting = false;
        return;
      }
    }
    waitForWork(s, SteadyClock::time_point::max(), true);
  }
}

void MessageLoop::quit() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->quitting = true;
  state_->cv.notify_all();
}

bool MessageLoop::runUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) {
      return true;
    }
    pumpTurn(&done);
    if (done()) {
      return true;
    }
    if (SteadyClock::now() >= deadline) {
      return false;
    }
    waitForWork(*state_, deadline, false);
  }
}

size_t MessageLoop::pumpPending() {
  return pumpTurn(nullptr);
}

size_t MessageLoop::pumpTurn(const std::function<bool()>* stop) {
  LoopState& s = *state_;
  if (s.depth == 0) {
    runDeferred(s);
  }
  uint64_t now = 0;
  size_t handled = 0;
  if (drainSnapshot(s, &now, handled, stop)) {
    fireDueTimers(s, now, handled, stop);
  }
  if (s.depth == 0) {
    runDeferred(s);
  }
  return handled;
}

void MessageLoop::wakeUp() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->woken = true;
  state_->cv.notify_all();
}

void MessageLoop::deferDelete(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->dead) {
      state_->deferred.push_back(std::move(fn));
      state_->woken = true;
      state_->cv.notify_all();
      return;
    }
  }
  fn();  // the loop's thread has ended: nothing of it can still be on a stack
}

bool MessageLoop::postTask(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->dead) {
    return false;
  }
  detail::enqueue(*state_, Message{kNoWindow, 0, 0, 0, nullptr,
                                   std::make_shared<std::function<void()>>(std::move(task))});
  return true;
}

bool MessageLoop::isDispatching() const {
  return state_->depth > 0;
}

std::thread::id MessageLoop::ownerThread() const {
  return state_->owner;
}

void MessageLoop::advanceManual(ManualClock& clock, uint64_t target) {
  LoopState& s = *state_;
  if (s.depth == 0) {
    runDeferred(s);
  }
  for (;;) {
    drainPosted(s);
    std::shared_ptr<TimerRecord> next;
    uint64_t due = 0;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      for (const auto& [id, rec] : s.timers) {
        if (rec->alive && rec->due <= target && (!next || earlier(rec, next))) {
          next = rec;
        }
      }
      if (next) {
        due = next->due;
      }
    }
    if (!next) {
      break;
    }
    if (due > clock.now64()) {
      clock.setNow(due);
    }
    fireTimer(s, next, due);
  }
  if (target > clock.now64()) {
    clock.setNow(target);
  }
  drainPosted(s);
  if (s.depth == 0) {
    runDeferred(s);
  }
}

// ---- Windows ----

Window::Window() : Window(Handler()) {}

Window::Window(Handler handler) : state_(std::make_shared<WindowState>()) {
  state_->loop = MessageLoop::current().state();
  state_->handler = std::move(handler);
  WindowRegistry& registry = windowRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  handle_ = registry.next++;
  state_->handle = handle_;
  registry.windows.emplace(handle_, state_);
}

Window::~Window() {
  destroy();
}

void Window::setHandler(Handler handler) {
  if (state_) {
    state_->handler = std::move(handler);
  }
}

void Window::destroy() {
  if (!state_) {
    return;
  }
  {
    WindowRegistry& registry = windowRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.windows.erase(handle_);
  }
  // No post can reach the queue any more (posts push under the registry lock).
  std::vector<Message> dropped;
  if (std::shared_ptr<LoopState> loop = state_->loop.lock()) {
    std::lock_guard<std::mutex> lock(loop->mutex);
    auto keep =
        std::stable_partition(loop->queue.begin(), loop->queue.end(),
                              [this](const Message& m) { return m.task || m.window != handle_; });
    dropped.assign(keep, loop->queue.end());
    loop->queue.erase(keep, loop->queue.end());
  }
  state_.reset();
  for (const Message& m : dropped) {
    discard(m);
  }
}

bool Window::post(uint32_t msg, uintptr_t w, intptr_t l, DiscardFn discardFn) const {
  return os::post(handle_, msg, w, l, discardFn);
}

bool post(WindowHandle window, uint32_t msg, uintptr_t w, intptr_t l, DiscardFn discardFn) {
  if (window != kNoWindow) {
    WindowRegistry& registry = windowRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.windows.find(window);
    if (it != registry.windows.end()) {
      if (std::shared_ptr<LoopState> loop = it->second->loop.lock()) {
        std::lock_guard<std::mutex> loopLock(loop->mutex);
        if (!loop->dead) {
          detail::enqueue(*loop, Message{window, msg, w, l, discardFn, nullptr});
          return true;
        }
      }
    }
  }
  discard(Message{window, msg, w, l, discardFn, nullptr});
  return false;
}

bool isWindow(WindowHandle window) {
  return window != kNoWindow && findWindow(window) != nullptr;
}

// ---- Thread timers ----

TimerId setThreadTimer(uint32_t intervalMs, TimerCallback callback) {
  const std::shared_ptr<LoopState>& loop = MessageLoop::current().state();
  auto rec = std::make_shared<TimerRecord>();
  rec->period = std::max(intervalMs, kMinTimerIntervalMs);
  rec->callback = std::move(callback);
  {
    TimerRegistry& registry = timerRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    rec->id = registry.next++;
    if (registry.next == 0) {
      registry.next = 1;
    }
    registry.owners.emplace(rec->id, loop);
    std::lock_guard<std::mutex> loopLock(loop->mutex);
    rec->order = loop->nextOrder++;
    rec->due = clockMs() + rec->period;
    loop->timers.emplace(rec->id, rec);
    loop->cv.notify_all();
  }
  return rec->id;
}

bool killThreadTimer(TimerId id) {
  if (id == 0) {
    return false;
  }
  std::shared_ptr<LoopState> loop;
  {
    TimerRegistry& registry = timerRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.owners.find(id);
    if (it == registry.owners.end()) {
      return false;
    }
    loop = it->second.lock();
    registry.owners.erase(it);
  }
  if (!loop) {
    return false;
  }
  std::shared_ptr<TimerRecord> rec;  // released outside the lock: the callback may own objects
  {
    std::lock_guard<std::mutex> lock(loop->mutex);
    auto it = loop->timers.find(id);
    if (it != loop->timers.end()) {
      rec = it->second;
      rec->alive = false;
      loop->timers.erase(it);
    }
  }
  return rec != nullptr;
}

void detail::rebaseTimers(uint64_t oldNow, uint64_t newNow) {
  TimerRegistry& registry = timerRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<std::shared_ptr<LoopState>> loops;
  for (const auto& [id, owner] : registry.owners) {
    if (std::shared_ptr<LoopState> loop = owner.lock()) {
      if (std::find(loops.begin(), loops.end(), loop) == loops.end()) {
        loops.push_back(std::move(loop));
      }
    }
  }
  for (const auto& loop : loops) {
    std::lock_guard<std::mutex> loopLock(loop->mutex);
    for (auto& [id, rec] : loop->timers) {
      rec->due = rec->due <= oldNow ? newNow : newNow + (rec->due - oldNow);
    }
  }
}

}  // namespace os

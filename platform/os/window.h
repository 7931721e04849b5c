// Hidden windows: message targets bound to the loop of the thread that created them. Messages are
// posted by handle from any thread and handled on the owner thread in FIFO order.
//
// A message may carry a heap record in l together with a discard function. When the message can
// never be handled (the window is destroyed before it runs, or was already gone when posted, or
// its loop ended), the discard function is called once with the message so the record is freed.
// A message that is handled is the handler's to free.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/os/api.h"

namespace os {

// Never 0 for a live window; never reused in the process.
using WindowHandle = uint64_t;
inline constexpr WindowHandle kNoWindow = 0;

// Frees what a dropped message carried. May run on any thread (the poster's, when the window is
// already gone).
using DiscardFn = void (*)(uint32_t msg, uintptr_t w, intptr_t l);

namespace detail {
struct WindowState;
}

class OS_API Window {
 public:
  using Handler = std::function<void(uint32_t msg, uintptr_t w, intptr_t l)>;

  // Creates the window on the calling thread's loop. Messages that arrive while no handler is
  // set are dropped (and discarded).
  Window();
  explicit Window(Handler handler);
  // Destroys the window (see destroy()).
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Owner thread only. May be called before the first message arrives or inside the handler.
  void setHandler(Handler handler);

  // Destroys the window: queued messages are dropped with their discard functions, later posts
  // fail. Safe inside its own handler (the running call completes). Idempotent. Owner thread.
  void destroy();

  WindowHandle handle() const { return handle_; }
  bool post(uint32_t msg, uintptr_t w = 0, intptr_t l = 0, DiscardFn discard = nullptr) const;

 private:
  WindowHandle handle_ = kNoWindow;
  std::shared_ptr<detail::WindowState> state_;
};

// Posts to a window by handle. Any thread. Returns false, after calling discard, when the window
// does not exist (destroyed, or its loop ended).
OS_API bool post(WindowHandle window, uint32_t msg, uintptr_t w = 0, intptr_t l = 0,
                 DiscardFn discard = nullptr);
// Whether the handle names a live window. Any thread.
OS_API bool isWindow(WindowHandle window);

// A discard function for records allocated with new T.
template <class T>
void discardDelete(uint32_t, uintptr_t, intptr_t l) {
  delete reinterpret_cast<T*>(l);
}

}  // namespace os

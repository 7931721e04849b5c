// Reads command lines from standard input on a thread of its own and hands each to the loop of
// the thread that started it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/message_loop.h"

namespace sessionhost {

class StdinReader {
 public:
  // onLine gets each line, then onEnd once at end of input; both run on the starting thread's
  // loop.
  StdinReader(std::function<void(std::string)> onLine, std::function<void()> onEnd);
  // Stops reading and joins the thread. Lines and the end already posted are not handed on
  // any more: the callbacks may refer to what their owner is about to free.
  ~StdinReader();
  StdinReader(const StdinReader&) = delete;
  StdinReader& operator=(const StdinReader&) = delete;

 private:
  void run();  // reader thread
  void postLine(std::string line);
  void postEnd();

  os::MessageLoop& loop_;
  std::function<void(std::string)> onLine_;
  std::function<void()> onEnd_;
  std::atomic<bool> stop_{false};
  // False once the reader is destroyed; read and written on the starting thread only.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread thread_;
};

}  // namespace sessionhost

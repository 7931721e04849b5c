// The host's login connection: one TCP connection to a login server, carrying the module's
// requests as framed packets and bringing back framed answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/options.h"
#include "platform/os/message_loop.h"
#include "sockhub/sockhub.h"

namespace sessionhost {

class LoginConnection : public core::Sockhub::IEventHandler {
 public:
  // Told on the user-interface thread (the thread that built the connection), each in a loop
  // turn of its own.
  class Listener {
   public:
    virtual void onLoginConnected() = 0;
    // One whole framed packet: its URI and resCode, and the bytes after the header.
    virtual void onLoginPacket(uint32_t uri, uint16_t resCode, std::string body) = 0;
    // The connection failed or the server closed it; nothing follows.
    virtual void onLoginClosed(const std::string& reason) = 0;

   protected:
    ~Listener() = default;
  };

  enum class State { kIdle, kConnecting, kConnected, kClosed };

  explicit LoginConnection(Listener& listener);
  // Closes the connection; no listener call follows.
  ~LoginConnection() override;
  LoginConnection(const LoginConnection&) = delete;
  LoginConnection& operator=(const LoginConnection&) = delete;

  // Starts connecting; false (with the reason) when the connection cannot even be started.
  bool connect(const HostPort& server, std::string& error);
  // Queues one whole packet (header included). Bytes sent before the connection is up go out
  // once it is. False when the connection is closed or was never started.
  bool send(const char* data, size_t size);
  // Closes the connection at once; no listener call follows.
  void close();

  State state() const { return state_; }
  const std::string& closeReason() const { return closeReason_; }
  const HostPort& server() const { return server_; }

  // Network thread.
  int32_t OnEvent(core::Sockhub::CNetEvent ev) override;

 private:
  void onConnected();
  void onPacket(const std::string& bytes);
  void onFailed(const std::string& reason);

  Listener& listener_;
  os::MessageLoop& loop_;
  HostPort server_;
  int32_t connId_ = -1;
  State state_ = State::kIdle;
  std::string closeReason_;
  // Tasks posted from the network thread run only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace sessionhost

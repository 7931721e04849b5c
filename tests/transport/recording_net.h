// A network library that only records what the links ask of it. Tests play
// the pump's part and call the links' event operations themselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sockhub/sockhub.h"
#include "sockhub/sockhub_backend.h"

// Replaces the library backend for as long as the object lives and keeps a copy of what is asked
// of it. Creating a connection hands out the next id, and later calls are stored under that id, so
// a test can match a sent packet to its connection. One mutex guards all records, and the getters
// return copies that later calls cannot change.
class RecordingNet : public core::Sockhub::Backend {
 public:
  struct Created {
    int32_t id = 0;
    uint32_t type = 0;
    uint32_t ip = 0;
    uint16_t port = 0;
    core::Sockhub::IEventHandler* handler = nullptr;
    std::vector<core::Sockhub::IntOption> intOptions;
    std::vector<core::Sockhub::ProxyOption> proxyOptions;
  };
  struct Sent {
    int32_t id = 0;
    std::string bytes;
    uint32_t uri() const {
      uint32_t u = 0;
      // Shorter packets have no complete URI and report 0. Otherwise bytes 4 to 7 are read, just
      // after the length field.
      if (bytes.size() >= 8)
        std::memcpy(&u, bytes.data() + 4, 4);
      return u;
    }
  };

  // The previous backend is restored on destruction, so nested instances must end in reverse
  // order.
  RecordingNet() { previous_ = core::Sockhub::SetBackend(this); }
  ~RecordingNet() override { core::Sockhub::SetBackend(previous_); }

  int32_t connCreate(const core::Sockhub::ConnAttr* attr) override {
    std::lock_guard<std::mutex> g(mu_);
    Created c;
    // Ids count up from 100 and are not reused after a close.
    c.id = nextId_++;
    c.type = attr->type;
    c.ip = attr->ip;
    c.port = attr->port;
    c.handler = attr->handler;
    for (void* option : attr->options) {
      // Option slots may be empty.
      if (option == nullptr)
        continue;
      uint32_t kind = 0;
      // The kind is stored in the first four bytes of every option and decides which type the
      // pointer is cast to; other kinds are skipped.
      std::memcpy(&kind, option, 4);
      if (kind == core::Sockhub::kOptionInteger) {
        c.intOptions.push_back(*static_cast<core::Sockhub::IntOption*>(option));
      } else if (kind == core::Sockhub::kOptionProxy) {
        c.proxyOptions.push_back(*static_cast<core::Sockhub::ProxyOption*>(option));
      }
    }
    created_.push_back(c);
    return c.id;
  }
  int32_t connConnect(int32_t id) override {
    std::lock_guard<std::mutex> g(mu_);
    connected_.push_back(id);
    return 0;
  }
  int32_t connSend(int32_t id, const core::Sockhub::Packet* packet) override {
    std::lock_guard<std::mutex> g(mu_);
    // Copied here so that the record does not depend on the caller's packet.
    sent_.push_back(Sent{id, std::string(packet->data, packet->length)});
    return 0;
  }
  int32_t connClose(int32_t id) override {
    std::lock_guard<std::mutex> g(mu_);
    closed_.push_back(id);
    return 0;
  }
  void unregEvHandler(core::Sockhub::IEventHandler*) override {}
  int32_t lastSocketError() override { return 0; }

  std::vector<Created> created() const {
    std::lock_guard<std::mutex> g(mu_);
    return created_;
  }
  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> g(mu_);
    return sent_;
  }
  std::vector<int32_t> closed() const {
    std::lock_guard<std::mutex> g(mu_);
    return closed_;
  }
  std::vector<uint16_t> ports() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<uint16_t> out;
    for (const Created& c : created_)
      out.push_back(c.port);
    return out;
  }
  // Drops only the sent packets; connections and closes stay recorded.
  void clearSent() {
    std::lock_guard<std::mutex> g(mu_);
    sent_.clear();
  }

 private:
  mutable std::mutex mu_;
  core::Sockhub::Backend* previous_ = nullptr;
  int32_t nextId_ = 100;
  std::vector<Created> created_;
  std::vector<int32_t> connected_;
  std::vector<Sent> sent_;
  std::vector<int32_t> closed_;
};

// The intake of received packets: finds the form entry of a packet's URI, decodes the packet
// and calls the owner's handler with the arguments of the entry's kind.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "wire/form_entry.h"
#include "wire/packet.h"

namespace protocol {

// One received packet and the link it came on (null for replayed bytes).
struct LinkRequest {
  channel::IConnectionBase* conn = nullptr;
  core::Request* req = nullptr;
};

namespace channel {

// The data sink of a link.
class IDataHandler {
 public:
  virtual ~IDataHandler() = default;
  virtual void onRawData(const char* data, uint32_t size, IConnectionBase* link) = 0;
  virtual void onReserved() {}  // nothing calls it
};

}  // namespace channel

inline constexpr uint32_t kUnknownUid = 0xFFFFFFFF;
inline constexpr uint32_t kUnknownSid = 0xFFFFFFFF;

// Runs on the thread that delivers its bytes (the user-interface thread for session traffic);
// no locks. The entries belong to their owners, which must stay alive while they can receive.
class WinDataHandler : public channel::IDataHandler {
 public:
  ~WinDataHandler() override = default;

  // Fewer than 10 bytes are ignored silently; otherwise the header is read and the request
  // handed to onData. The length field is not compared with the byte count.
  void onRawData(const char* data, uint32_t size, channel::IConnectionBase* link) override;

  virtual uint32_t getUid(core::Request& request, channel::IConnectionBase* link);
  virtual uint32_t getSid(core::Request& request, channel::IConnectionBase* link);
  virtual void fillUidList(std::vector<uint32_t>& list);
  // Looks up, decodes and dispatches; a body that does not decode is logged and dropped.
  virtual void onData(const LinkRequest& lr);

  // Registers every entry up to the first with URI 0, aimed at `target`. A URI registered
  // before is logged as "dupicate form entry" and taken over by the new entry.
  void addFormEntries(FormEntry* table, FormFuncBase::FormFuncClass* target);
  void dispatchMessage(FormEntry* entry, core::Request& request, channel::IConnectionBase* link);

  // The entry registered for a URI, or null.
  FormEntry* findEntry(uint32_t uri) const;

 private:
  std::map<uint32_t, FormEntry*> entries_;
};

}  // namespace protocol

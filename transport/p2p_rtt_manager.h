// Round-trip probes towards the channel's peers: probes sent through the media route, their
// echoes summed per relay path, and the figures the host reads back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transport/p2p_packets.h"
#include "userstore/comptr.h"
#include "userstore/userstore.h"
#include "wire/form_entry.h"

namespace sox {
class Marshallable;
}

namespace protocol::session {

// What the probes need of their session.
class IP2pProbeSession {
 public:
  virtual ~IP2pProbeSession() = default;
  // The session's current sub-channel and local uid.
  virtual uint32_t getSubSid() const = 0;
  virtual uint32_t getUid() const = 0;
  // The media round-trip time of the channel, in ms.
  virtual uint32_t getMediaRtt() = 0;
  // Through the session's send gate and the channel's routing (the UDP media links while voice
  // goes over UDP, else the media TCP main link).
  virtual bool send(uint32_t uri, const sox::Marshallable& packet) = 0;
  // The first hop's value of an echo, for the member list's peer round-trip list.
  virtual void updateMemberP2pRtt(uint32_t uid, uint32_t value) = 0;
};

// One per joined channel, owned by the session. Sends the two probes when the session's relay
// ping step asks for a round, takes their echoes through its form map, and keeps the results in
// the host's two relay-path stores (pathRtts: the summed values of PP2pPing2 echoes; pathStore:
// the best path per probe of PP2pPing3, keyed (uid << 32) | seq).
//
// Everything runs on the user-interface thread.
class P2pRttManager : public FormFuncBase::FormFuncClass {
 public:
  using TextPairs = std::vector<std::pair<std::u16string, std::u16string>>;

  // The smallest path sum before any echo.
  static constexpr uint32_t kNoRtt = 0xFFFFFFFF;
  // Rows of getHopCountStats.
  static constexpr size_t kHopRows = 5;

  explicit P2pRttManager(std::unique_ptr<IP2pProbeSession> session);
  ~P2pRttManager();
  P2pRttManager(const P2pRttManager&) = delete;
  P2pRttManager& operator=(const P2pRttManager&) = delete;

  // The two entries (159|2, 161|2) aimed at this object, then the terminator.
  FormEntry* getFormEntries() { return entries_.data(); }
  static const FormTemplate& formTemplate();

  // Takes pathRtts (slot 3) and pathStore (slot 4) from the channel's network object, releasing
  // any held before. The object itself is not kept; null leaves the manager without stores.
  void setHostInterfaces(Userstore::INetwork* network);

  // One probe round, made by the session's relay ping step: PP2pPing2, then PP2pPing3, whose
  // sequence then advances.
  void sendP2pPing2();
  void sendP2pPing3();

  // The echoes.
  void onP2pPing2(PP2pPing2* packet);
  void onP2pPing3(PP2pPing3* packet);

  // ISession slots 19 to 26.
  uint32_t getP2pRtt() const;
  uint32_t getMaxPathRtt() const { return maxPathSum_; }
  uint32_t getMinPathRtt() const { return minPathSum_; }
  int32_t notifyInterfaces();
  uint32_t getAvgP2pRtt() const;
  uint32_t getPathCount() const;
  // Per row 0 to 4: the number of distinct hop addresses and the average hop value, as
  // decimal texts. Paths of 2, 3 and 4 hops fill the rows; others are skipped.
  void getHopCountStats(TextPairs& out) const;
  // Per hop of the last listed path with a non-zero sum: its dotted address and value.
  void getRelayHopStats(TextPairs& out) const;

  // The sequence of the next PP2pPing3.
  uint32_t getSeq() const { return seq_; }

 private:
  // Every path pathStore lists, with its sum, hop keys and hop values.
  struct PathView {
    uint32_t sum = 0;
    std::vector<uint64_t> keys;
    std::vector<uint32_t> values;
  };
  std::vector<PathView> listPaths() const;

  std::unique_ptr<IP2pProbeSession> session_;
  Userstore::comptr<Userstore::IPathRttStore> pathRtts_;
  Userstore::comptr<Userstore::IPathStore> pathStore_;
  uint32_t minPathSum_ = kNoRtt;
  uint32_t maxPathSum_ = 0;
  uint32_t seq_ = 0;
  FormEntries entries_;
};

}  // namespace protocol::session

// Channel directory searches through the host's login connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace protocol::session {

class SessionManager;
class IFindChannelCallback;
struct PFindChannel;
struct PFindChannelRes;

// Sends each search of the host as PFindChannel (6|7) through the session manager and keeps the
// host's callback under the search's 16-bit request id until the answer (host message 4 with
// URI 6|7) or a cancel. The finder has no time-out: a search the servers never answer stays
// pending until it is cancelled or its request id comes round again.
//
// Everything runs on the host's user-interface thread. A callback may search again or cancel
// from inside onFindResult.
class SessionFinder {
 public:
  explicit SessionFinder(SessionManager* manager) : manager_(manager) {}
  virtual ~SessionFinder() = default;
  SessionFinder(const SessionFinder&) = delete;
  SessionFinder& operator=(const SessionFinder&) = delete;

  // A null callback does nothing. An id text without a number above 0 that fits 32 bits
  // (empty, letters, "0", beyond 4294967295) is answered (404, empty list) before the call
  // returns, and nothing is sent.
  virtual void findById(const std::u16string& idText, IFindChannelCallback* callback);
  virtual void findByName(const std::u16string& name, IFindChannelCallback* callback);
  virtual void findByIds(uint32_t id1, uint32_t id2, uint32_t id3, IFindChannelCallback* callback);
  virtual void findByIdAndName(uint32_t id, const std::u16string& name,
                               IFindChannelCallback* callback);
  // Forgets every pending search of the callback; their answers then call nobody.
  virtual void cancel(IFindChannelCallback* callback);

  // Host message 4 with URI 6|7. An error resCode leaves the search pending; an answer for an
  // id that is not pending calls nobody.
  void onFindChannelRes(const PFindChannelRes& answer, int32_t resCode);

  // The request id of the next search: the counter + 1, wrapping from 65535 to 0.
  uint16_t nextRequestId();
  size_t pendingCount() const { return pending_.size(); }
  SessionManager* getManager() const { return manager_; }

 private:
  // Stores the callback under the next request id and sends the request. A request that cannot
  // be built is forgotten and answered (404, empty list) at once: no answer would ever come.
  void search(PFindChannel& request, IFindChannelCallback* callback);

  std::map<uint16_t, IFindChannelCallback*> pending_;
  uint16_t counter_ = 0;
  SessionManager* manager_;
};

}  // namespace protocol::session

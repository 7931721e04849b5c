// Channel directory searches through the host's login connection.
#pragma once

#include <cstdint>
#include <string>

namespace protocol::session {

class SessionManager;
class IFindChannelCallback;
struct PFindChannelRes;

// Stand-in, replaced by the real channel finder (request ids, pending callbacks, result lists):
// it counts the searches and answers the session manager forwards to it.
class SessionFinder {
 public:
  explicit SessionFinder(SessionManager* manager) : manager_(manager) {}
  virtual ~SessionFinder() = default;
  SessionFinder(const SessionFinder&) = delete;
  SessionFinder& operator=(const SessionFinder&) = delete;

  virtual void findById(const std::u16string& idText, IFindChannelCallback* callback);
  virtual void findByName(const std::u16string& name, IFindChannelCallback* callback);
  virtual void findByIds(uint32_t id1, uint32_t id2, uint32_t id3, IFindChannelCallback* callback);
  virtual void findByIdAndName(uint32_t id, const std::u16string& name,
                               IFindChannelCallback* callback);
  virtual void cancel(IFindChannelCallback* callback);

  // Host message 4 with URI 6|7.
  void onFindChannelRes(const PFindChannelRes& answer, int32_t resCode);

  SessionManager* getManager() const { return manager_; }
  int searchCount() const { return searches_; }
  int cancelCount() const { return cancels_; }
  int answerCount() const { return answers_; }

 private:
  SessionManager* manager_;
  int searches_ = 0;
  int cancels_ = 0;
  int answers_ = 0;
};

}  // namespace protocol::session

#include "session/session_finder.h"

namespace protocol::session {

void SessionFinder::findById(const std::u16string& idText, IFindChannelCallback* callback) {
  (void)idText;
  (void)callback;
  ++searches_;
}

void SessionFinder::findByName(const std::u16string& name, IFindChannelCallback* callback) {
  (void)name;
  (void)callback;
  ++searches_;
}

void SessionFinder::findByIds(uint32_t id1, uint32_t id2, uint32_t id3,
                              IFindChannelCallback* callback) {
  (void)id1;
  (void)id2;
  (void)id3;
  (void)callback;
  ++searches_;
}

void SessionFinder::findByIdAndName(uint32_t id, const std::u16string& name,
                                    IFindChannelCallback* callback) {
  (void)id;
  (void)name;
  (void)callback;
  ++searches_;
}

void SessionFinder::cancel(IFindChannelCallback* callback) {
  (void)callback;
  ++cancels_;
}

void SessionFinder::onFindChannelRes(const PFindChannelRes& answer, int32_t resCode) {
  (void)answer;
  (void)resCode;
  ++answers_;
}

}  // namespace protocol::session

/*
 * Turns received bytes into calls on registered handlers. A packet passes from onRawData to
 * onData, which finds its entry by URI and binds the body, then to dispatchMessage, which fills a
 * FormCall to suit the entry's kind. The URI map they share is filled by addFormEntries, so a URI
 * must be registered before its packets arrive, or they are logged and dropped.
 */
#include "wire/win_data_handler.h"

#include <string>

#include "frame/log.h"
#include "frame/perf_scope.h"
#include "wire/wire_log.h"

namespace protocol {
namespace {

constexpr uint16_t kTraceLevel = 1;

// Serves uids and sids alike, since both unknown constants are 0xFFFFFFFF. Zero counts as known,
// so a handler can be called with uid 0.
bool known(uint32_t id) {
  return id != 0xFFFFFFFF;
}

void logNoPacket(const char* kindName, const core::Request& req) {
  wireLog(kLogError, "%s uri:%u is resCode:%u", kindName, req.uri, unsigned{req.resCode});
}

}  // namespace

void WinDataHandler::onRawData(const char* data, uint32_t size, channel::IConnectionBase* link) {
  if (data == nullptr || size < core::kHeaderSize)
    return;
  // Lives on this stack frame, and lr only points to it, so nothing called from onData may keep
  // the request after returning.
  core::Request request(data, size);
  request.unpackHeader();
  LinkRequest lr;
  lr.conn = link;
  lr.req = &request;
  onData(lr);
}

// With this default, the kinds that need a uid never reach their handler; a derived class
// overrides it to enable them.
uint32_t WinDataHandler::getUid(core::Request&, channel::IConnectionBase*) {
  return kUnknownUid;
}

uint32_t WinDataHandler::getSid(core::Request&, channel::IConnectionBase*) {
  return kUnknownSid;
}

void WinDataHandler::fillUidList(std::vector<uint32_t>&) {}

FormEntry* WinDataHandler::findEntry(uint32_t uri) const {
  auto it = entries_.find(uri);
  return it == entries_.end() ? nullptr : it->second;
}

void WinDataHandler::onData(const LinkRequest& lr) {
  static const PerfFuncIds ids("protocol::WinDataHandler::onData");
  PerfScope scope(kTraceLevel, ids);
  core::Request& req = *lr.req;
  FormEntry* entry = findEntry(req.uri);
  if (entry == nullptr) {
    wireLog(kLogReport, "not find request entry: %u - %u", core::uriNumber(req.uri),
            core::uriService(req.uri));
    return;
  }
  // The try also spans dispatch, so an UnpackError that escapes a handler ends here too, after the
  // handler may have done part of its work.
  try {
    req.bindForm(entry->handle);
    dispatchMessage(entry, req, lr.conn);
  } catch (const sox::UnpackError&) {
    wireLog(kLogInfo, "Unpack error, uri: %u - %u", core::uriNumber(req.uri),
            core::uriService(req.uri));
  }
}

void WinDataHandler::addFormEntries(FormEntry* table, FormFuncBase::FormFuncClass* target) {
  if (table == nullptr)
    return;
  // The map keeps pointers into the table, and the target is written into the table itself.
  // Registering one table again with another target therefore redirects all its entries.
  for (FormEntry* e = table; e->uri != 0; ++e) {
    auto [it, inserted] = entries_.emplace(e->uri, e);
    if (!inserted) {
      wireLog(kLogReport, "dupicate form entry");
      // emplace leaves an existing mapping untouched, so the takeover needs this assignment.
      it->second = e;
    }
    e->target = target;
  }
}

void WinDataHandler::dispatchMessage(FormEntry* entry, core::Request& req,
                                     channel::IConnectionBase* link) {
  static const PerfFuncIds ids("protocol::WinDataHandler::dispatchMessage");
  PerfScope scope(kTraceLevel, ids);
  if (entry->target == nullptr) {
    wireLog(kLogInfo, "target is null uri: %u - %u", core::uriNumber(req.uri),
            core::uriService(req.uri));
    return;
  }
  if (entry->handler == nullptr)
    return;

  FormCall call;
  call.packet = req.packet();
  call.resCode = req.resCode;
  call.link = link;
  call.request = &req;
  const bool hasPacket = call.packet != nullptr;
  // Captures by reference, so the handler sees the key, uid, sid or list that a case sets just
  // before run().
  auto run = [&] { entry->handler(entry->target, call); };

  switch (entry->kind) {
    // These kinds run even without a packet, so their handlers must be ready for a null
    // call.packet.
    case fpt_fun_v:
    case fpt_fun_vr:
    case fpt_fun_vcr:
    case fpt_fun_vccr:
    case fpt_fun_vccrq:
      run();
      break;
    case fpt_fun_vc:
      if (hasPacket) {
        run();
      } else {
        logNoPacket("fpt_fun_vc", req);
      }
      break;
    case fpt_fun_vcc:
      if (hasPacket) {
        run();
      } else {
        logNoPacket("fpt_fun_vcc", req);
      }
      break;
    case fpt_vkc: {
      if (!hasPacket) {
        logNoPacket("fpt_vkc", req);
        break;
      }
      const std::string key = req.getKey();
      call.key = &key;
      run();
      break;
    }
    case fpt_vkcr:
    case fpt_vk: {
      // The key is local to this case, so call.key is valid only until the handler returns.
      const std::string key = req.getKey();
      call.key = &key;
      run();
      break;
    }
    case fpt_fun_vuc:
      if (!hasPacket) {
        logNoPacket("fpt_fun_vuc", req);
        break;
      }
      call.uid = getUid(req, link);
      if (known(call.uid))
        run();
      break;
    case fpt_fun_vucr:
      if (!hasPacket) {
        logNoPacket("fpt_fun_vucr", req);
        break;
      }
      call.uid = getUid(req, link);
      if (known(call.uid)) {
        wireLog(kLogInfo, "[WinDataHandler::dispatchMessage] uid:%u uri:%u|%u", call.uid,
                core::uriNumber(req.uri), core::uriService(req.uri));
        run();
      }
      break;
    case fpt_fun_vu:
      call.uid = getUid(req, link);
      if (known(call.uid))
        run();
      break;
    case fpt_fun_vsc:
      if (!hasPacket) {
        logNoPacket("fpt_fun_vsc", req);
        break;
      }
      call.sid = getSid(req, link);
      if (known(call.sid))
        run();
      break;
    case fpt_fun_vlc: {
      std::vector<uint32_t> list;
      // The handler runs even if the list stays empty, as it does with the base fillUidList.
      fillUidList(list);
      call.list = &list;
      run();
      break;
    }
    case fpt_fun_vulc: {
      call.uid = getUid(req, link);
      if (!known(call.uid))
        break;
      std::vector<uint32_t> list;
      fillUidList(list);
      call.list = &list;
      run();
      break;
    }
    default:  // 7, 17, the terminator and unknown kinds do nothing
      break;
  }
}

}  // namespace protocol

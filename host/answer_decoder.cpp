/*
 * Turns the raw body of an answer into the struct that its URI calls for. decodeAnswer picks one
 * reader, which pops the fields in wire order from a shared cursor, so the order of the statements
 * is the format itself. A pop that runs out of data throws, and decodeAnswer turns that into a
 * status.
 */
#include "host/answer_decoder.h"

#include "packing/pack.h"
#include "packing/packet_error.h"

namespace sessionhost {

namespace {

using namespace protocol::session;

PSessionLbsRes4 readLbsAnswer(const sox::Unpack& up) {
  PSessionLbsRes4 a;
  a.status = up.pop_uint32();
  a.sid = up.pop_uint32();
  a.asid = up.pop_uint32();
  a.appsRequestValue = up.pop_uint32();
  // Every entry takes at least six bytes, so a count beyond the data fails at the first entry
  // that does not fit; nothing is sized from the count.
  const uint32_t count = up.pop_uint32();
  for (uint32_t i = 0; i < count; ++i) {
    std::string key = up.pop_varstr();
    std::string value = up.pop_varstr32();
    a.props.emplace(std::move(key), std::move(value));  // a repeated key keeps the first
  }
  return a;
}

PServiceProxyListRes readServiceProxyList(const sox::Unpack& up) {
  PServiceProxyListRes a;
  a.sid = up.pop_uint32();
  a.status = up.pop_uint32();
  a.blob = up.pop_varstr32();
  return a;
}

PFindChannelRes readFindChannel(const sox::Unpack& up) {
  PFindChannelRes a;
  a.requestId = up.pop_uint16();
  a.code = up.pop_uint16();
  const uint32_t count = up.pop_uint32();
  // An entry takes at least 12 bytes, even with an empty name, so an oversized count soon runs out
  // of data and throws; entries are added one by one and nothing is reserved from the count.
  for (uint32_t i = 0; i < count; ++i) {
    PFindChannelEntry e;
    e.channelId = up.pop_uint32();
    e.name = up.pop_varstr();
    e.uid = up.pop_uint32();
    e.firstFlag = up.pop_uint8();
    e.secondFlag = up.pop_uint8();
    a.entries.push_back(std::move(e));
  }
  return a;
}

PAppsInfoRes readAppsInfo(const sox::Unpack& up) {
  PAppsInfoRes a;
  a.sid = up.pop_uint32();
  // What follows the sid is kept as one undecoded run of bytes.
  a.body.assign(up.data(), up.size());
  return a;
}

}  // namespace

// The pointer leads into body, so it lasts only until body is replaced or the answer is destroyed.
// Null means nothing has been decoded; without the monostate test an empty answer would give a
// non-null address.
const void* DecodedAnswer::object() const {
  return std::visit(
      [](const auto& v) -> const void* {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
          return nullptr;
        else
          return &v;
      },
      body);
}

// Lists the same four URIs as the switch in decodeAnswer; a new answer type belongs in both.
bool isAnswerUri(uint32_t uri) {
  switch (static_cast<int32_t>(uri)) {
    case kUriSessionLbsRes:
    case kUriServiceProxyListRes:
    case kUriFindChannelRes:
    case kUriAppsInfoRes:
      return true;
    default:
      return false;
  }
}

// out.body is assigned only after a reader has finished, so a malformed body or an unknown URI
// leaves the earlier content of out in place. An unknown URI leaves error untouched too.
DecodeStatus decodeAnswer(uint32_t uri, std::string_view body, DecodedAnswer& out,
                          std::string& error) {
  const sox::Unpack up(body.data(), body.size());
  try {
    switch (static_cast<int32_t>(uri)) {
      case kUriSessionLbsRes:
        out.body = readLbsAnswer(up);
        return DecodeStatus::kOk;
      case kUriServiceProxyListRes:
        out.body = readServiceProxyList(up);
        return DecodeStatus::kOk;
      case kUriFindChannelRes:
        out.body = readFindChannel(up);
        return DecodeStatus::kOk;
      case kUriAppsInfoRes:
        out.body = readAppsInfo(up);
        return DecodeStatus::kOk;
      default:
        return DecodeStatus::kUnknownUri;
    }
  } catch (const sox::UnpackError& e) {
    error = e.what();
    return DecodeStatus::kMalformed;
  }
}

}  // namespace sessionhost

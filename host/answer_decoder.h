// Decodes the bodies of the login server's answers into the answer objects of host message 4.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/service_answers.h"

namespace sessionhost {

// One decoded answer; `object()` is what host message 4 carries.
struct DecodedAnswer {
  using Body = std::variant<std::monostate, protocol::session::PSessionLbsRes4,
                            protocol::session::PServiceProxyListRes,
                            protocol::session::PFindChannelRes, protocol::session::PAppsInfoRes>;
  Body body;

  const void* object() const;
};

enum class DecodeStatus {
  kOk,
  kUnknownUri,  // not an answer the module takes
  kMalformed,   // cut short or a count larger than the data
};

// Whether host message 4 is meant for answers of this URI.
bool isAnswerUri(uint32_t uri);

// Reads the body (the bytes after the 10-byte header) of an answer of the given URI. Bytes after
// the fields are ignored. On kMalformed, error says which field failed.
DecodeStatus decodeAnswer(uint32_t uri, std::string_view body, DecodedAnswer& out,
                          std::string& error);

}  // namespace sessionhost

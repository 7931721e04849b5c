// The chat text record. The host builds one for every text it sends through ISession and
// receives a decoded one for every text that arrives; the session carries the fields and reads
// none of them: three format numbers of the host, the font, the text and a further number.
//
// Body, little-endian: u32 formatA; fontName; u32 formatB; u32 formatC; text; u32 extra. Both
// texts are wide strings: a u32 byte length (twice the code units), then the UTF-16LE units.
// The packed form that travels in the chat packets is this body alone, without a packet header:
// 24 bytes plus two per code unit of the two texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "packing/pack.h"

namespace protocol::session {

struct TextChatFormat : public sox::Marshallable {
  uint32_t formatA = 0;
  std::u16string fontName = u"Arial";
  uint32_t formatB = 0;
  uint32_t formatC = 0;

  void marshal(sox::Pack& p) const override {
    p.push_uint32(formatA).push_wstr32(fontName).push_uint32(formatB).push_uint32(formatC);
  }
  void unmarshal(const sox::Unpack& up) override {
    formatA = up.pop_uint32();
    fontName = up.pop_wstr32();
    formatB = up.pop_uint32();
    formatC = up.pop_uint32();
  }
};

struct TextChat : public TextChatFormat {
  std::u16string text;
  // Starts at 0, so a record whose host never sets it puts no stray bytes on the wire.
  uint32_t extra = 0;

  void marshal(sox::Pack& p) const override {
    TextChatFormat::marshal(p);
    p.push_wstr32(text).push_uint32(extra);
  }
  void unmarshal(const sox::Unpack& up) override {
    TextChatFormat::unmarshal(up);
    text = up.pop_wstr32();
    extra = up.pop_uint32();
  }
};

// The packed form of a record. Throws sox::PackError only for texts beyond the buffer's 1 GiB.
inline std::string packTextChat(const TextChat& chat) {
  return chat.packToString();
}

// A record with its defaults, then read from packed bytes; bytes after the record are ignored.
// Throws sox::UnpackError when the bytes hold no whole record.
inline TextChat unpackTextChat(std::string_view packed) {
  TextChat chat;
  sox::Unpack up(packed.data(), packed.size());
  chat.unmarshal(up);
  return chat;
}

}  // namespace protocol::session

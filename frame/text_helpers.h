// Text conversions between host wide text (UTF-16) and multi-byte text, and the key texts of
// list items.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/text.h"
#include "protocol/list_item.h"

// Code pages of the conversions: UTF-8, and the "ANSI" code page (UTF-8 here as well).
inline constexpr unsigned kCodePageUtf8 = os::kCodePageUtf8;
inline constexpr unsigned kCodePageAnsi = os::kCodePageAnsi;

// Every byte of text is converted; the result ends at the first NUL character.
std::u16string StringToWString(const std::string& text, unsigned codePage);
// Converts text up to its terminator; a null text gives an empty string.
std::string WCharToString(const char16_t* text, unsigned codePage);
// WCharToString of the characters of text, so the result ends at an embedded NUL.
std::string WStringToString(const std::u16string& text, unsigned codePage);
// "%u" of value.
std::u16string UIntToWString(uint32_t value);

// Kinds of list items.
using protocol::session::kItemKindF;
using protocol::session::kItemKindG;
using protocol::session::kItemNone;
using protocol::session::kItemNumber;
using protocol::session::kItemSubChannel;
using protocol::session::kItemUser;

// The key text of a list item: "<id>_@U" for a user, "<id>_@S" for a sub-channel, "<id>_@F" and
// "<id>_@G" for kinds 2 and 3 and the bare "<id>" for kind 4, the last three with the id as a
// signed number. Empty for kind 5, any other kind, and the ids 0 and 0xFFFFFFFF.
std::u16string formatItemKey(uint32_t id, int32_t kind);
// The same for any item record with the fields `id` and `kind`.
template <class Item>
std::u16string formatItemKey(const Item& item) {
  return formatItemKey(static_cast<uint32_t>(item.id), static_cast<int32_t>(item.kind));
}

// The uid's decimal digits followed by "_@U"; uid 0 gives "_@U" alone.
std::u16string formatUserKey(uint32_t uid);

// Form maps: tables of {URI, packet factory, signature kind, handler, target} through which a
// WinDataHandler hands decoded packets to their owners.
//
// A receiving class keeps one static FormTemplate (it owns the packet factories) and one
// FormEntries copy per instance with itself as target:
//
//   static const protocol::FormTemplate& forms() {
//     static const protocol::FormTemplate t{
//         protocol::formEntry<PLogin, protocol::fpt_fun_vc, &Owner::onLogin>(kLoginUri),
//         protocol::formEntry<void, protocol::fpt_fun_vr, &Owner::onPing>(kPingUri),
//     };
//     return t;
//   }
//   Owner() : entries_(forms(), this) { handler.addFormEntries(entries_.data(), this); }
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "wire/form_handle.h"

namespace core {
class Request;
}

namespace protocol {
namespace channel {
class IConnectionBase;
}

// Signature kinds: which arguments a handler takes and when it is called (see
// WinDataHandler::dispatchMessage). Kinds 7 and 17 exist but do nothing.
enum FormFuncType : uint32_t {
  fpt_fun_v = 0,        // ()
  fpt_fun_vr = 1,       // (resCode)
  fpt_fun_vc = 2,       // (packet)
  fpt_fun_vcr = 3,      // (packet, resCode)
  fpt_fun_vcc = 4,      // (packet, link)
  fpt_fun_vccr = 5,     // (packet, link, resCode)
  fpt_fun_vccrq = 6,    // (packet, link, resCode, request)
  fpt_fun_null7 = 7,    // nothing
  fpt_vkc = 8,          // (key, packet)
  fpt_vkcr = 9,         // (key, packet, resCode)
  fpt_vk = 10,          // (key)
  fpt_fun_vuc = 11,     // (uid, packet)
  fpt_fun_vucr = 12,    // (uid, packet, resCode)
  fpt_fun_vu = 13,      // (uid)
  fpt_fun_vsc = 14,     // (sid, packet)
  fpt_fun_vlc = 15,     // (list, packet)
  fpt_fun_vulc = 16,    // (uid, list, packet)
  fpt_fun_null17 = 17,  // nothing
  fpt_end = 18,         // terminator
};

struct FormFuncBase {
  // The empty base of every class whose member functions handle packets.
  class FormFuncClass {};
};

// The arguments a dispatch may pass; each kind takes its own selection. Types: packet P*, resCode
// uint16_t, link channel::IConnectionBase*, request core::Request*, key const std::string&,
// uid and sid uint32_t, list std::vector<uint32_t>&.
struct FormCall {
  sox::Marshallable* packet = nullptr;
  uint16_t resCode = 0;
  channel::IConnectionBase* link = nullptr;
  core::Request* request = nullptr;
  const std::string* key = nullptr;
  uint32_t uid = 0;
  uint32_t sid = 0;
  std::vector<uint32_t>* list = nullptr;
};

// Calls one member function of the target with the arguments of its kind.
using FormThunk = void (*)(FormFuncBase::FormFuncClass* target, const FormCall& call);

// One entry of a form map, five words. It does not own its handle: the FormTemplate does.
struct FormEntry {
  uint32_t uri = 0;  // 0 ends a table
  core::IFormHandle* handle = nullptr;
  FormFuncType kind = fpt_end;
  FormThunk handler = nullptr;
  FormFuncBase::FormFuncClass* target = nullptr;
};

namespace form_detail {

template <class M>
struct MethodClass;
template <class C, class R, class... A>
struct MethodClass<R (C::*)(A...)> {
  using type = C;
};
template <class C, class R, class... A>
struct MethodClass<R (C::*)(A...) noexcept> {
  using type = C;
};

template <class P>
auto packetOf(const FormCall& c) {
  if constexpr (std::is_void_v<P>) {
    return nullptr;  // a bodiless packet: the handler's pointer parameter receives null
  } else {
    return static_cast<P*>(c.packet);
  }
}

template <class P, FormFuncType K, auto Method>
void thunk(FormFuncBase::FormFuncClass* target, const FormCall& c) {
  using C = typename MethodClass<decltype(Method)>::type;
  static_assert(std::is_base_of_v<FormFuncBase::FormFuncClass, C>,
                "a handler class derives from FormFuncBase::FormFuncClass");
  C* obj = static_cast<C*>(target);
  if constexpr (K == fpt_fun_v) {
    (obj->*Method)();
  } else if constexpr (K == fpt_fun_vr) {
    (obj->*Method)(c.resCode);
  } else if constexpr (K == fpt_fun_vc) {
    (obj->*Method)(packetOf<P>(c));
  } else if constexpr (K == fpt_fun_vcr) {
    (obj->*Method)(packetOf<P>(c), c.resCode);
  } else if constexpr (K == fpt_fun_vcc) {
    (obj->*Method)(packetOf<P>(c), c.link);
  } else if constexpr (K == fpt_fun_vccr) {
    (obj->*Method)(packetOf<P>(c), c.link, c.resCode);
  } else if constexpr (K == fpt_fun_vccrq) {
    (obj->*Method)(packetOf<P>(c), c.link, c.resCode, c.request);
  } else if constexpr (K == fpt_vkc) {
    (obj->*Method)(*c.key, packetOf<P>(c));
  } else if constexpr (K == fpt_vkcr) {
    (obj->*Method)(*c.key, packetOf<P>(c), c.resCode);
  } else if constexpr (K == fpt_vk) {
    (obj->*Method)(*c.key);
  } else if constexpr (K == fpt_fun_vuc) {
    (obj->*Method)(c.uid, packetOf<P>(c));
  } else if constexpr (K == fpt_fun_vucr) {
    (obj->*Method)(c.uid, packetOf<P>(c), c.resCode);
  } else if constexpr (K == fpt_fun_vu) {
    (obj->*Method)(c.uid);
  } else if constexpr (K == fpt_fun_vsc) {
    (obj->*Method)(c.sid, packetOf<P>(c));
  } else if constexpr (K == fpt_fun_vlc) {
    (obj->*Method)(*c.list, packetOf<P>(c));
  } else if constexpr (K == fpt_fun_vulc) {
    (obj->*Method)(c.uid, *c.list, packetOf<P>(c));
  } else {
    static_assert(K != K, "this kind takes no handler");
  }
}

}  // namespace form_detail

// An entry of a static template: a new factory for P (a VoidFormHandle when P is void) and the
// handler `Method` called with the arguments of kind K. Its handle belongs to the FormTemplate
// it is put into.
template <class P, FormFuncType K, auto Method>
FormEntry formEntry(uint32_t uri) {
  FormEntry e;
  e.uri = uri;
  if constexpr (std::is_void_v<P>) {
    e.handle = new misc::VoidFormHandle();
  } else {
    static_assert(std::is_base_of_v<sox::Marshallable, P>, "a packet is a Marshallable");
    e.handle = new misc::FormHandleT<P>();
  }
  e.kind = K;
  e.handler = &form_detail::thunk<P, K, Method>;
  return e;
}

// The static template of one receiving class: its entries, then the terminator. It owns the
// packet factories and deletes them when it goes (at unload).
class FormTemplate {
 public:
  FormTemplate(std::initializer_list<FormEntry> entries) : entries_(entries) {
    entries_.push_back(FormEntry{});
  }
  FormTemplate(const FormTemplate&) = delete;
  FormTemplate& operator=(const FormTemplate&) = delete;
  ~FormTemplate() {
    for (FormEntry& e : entries_)
      delete e.handle;
  }

  const FormEntry* data() const { return entries_.data(); }
  // Entries including the terminator.
  size_t size() const { return entries_.size(); }

 private:
  std::vector<FormEntry> entries_;
};

// The per-instance copy of a template, every entry aimed at one target. It shares the
// template's handles and never deletes them, so the template stays usable by later instances.
class FormEntries {
 public:
  FormEntries(const FormTemplate& t, FormFuncBase::FormFuncClass* target)
      : entries_(std::make_unique<FormEntry[]>(t.size())) {
    for (size_t i = 0; i < t.size(); ++i) {
      entries_[i] = t.data()[i];
      if (entries_[i].uri != 0)
        entries_[i].target = target;
    }
  }
  FormEntries(const FormEntries&) = delete;
  FormEntries& operator=(const FormEntries&) = delete;

  FormEntry* data() { return entries_.get(); }

 private:
  std::unique_ptr<FormEntry[]> entries_;
};

}  // namespace protocol

// Fixed arrays of host watchers behind a watch interface.
#pragma once

#include <cstddef>

// Implements the watch and revoke operations of a watch interface B over a fixed array of
// `Capacity` watcher pointers of type W, and fans calls out to every registered watcher.
// B declares `virtual void watch(W*)` and `virtual void revoke(W*)`; it is a virtual base so that
// a class whose other interfaces also derive from B gets a single implementation from here.
//
// No lock: registration and fan-out happen on the user-interface thread. The array never
// allocates; every operation is a linear scan.
template <class B, class W, std::size_t Capacity>
class WatchHelper : public virtual B {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  WatchHelper() = default;
  WatchHelper(const WatchHelper&) = delete;
  WatchHelper& operator=(const WatchHelper&) = delete;

  // Stores w in the first empty slot unless a slot already holds it. A full array drops w.
  void watch(W* w) override {
    if (find(w))
      return;
    for (W*& slot : slots_) {
      if (slot == nullptr) {
        slot = w;
        return;
      }
    }
  }

  // Clears every slot that holds w.
  void revoke(W* w) override {
    for (W*& slot : slots_) {
      if (slot == w)
        slot = nullptr;
    }
  }

  // Clears the first slot that holds w.
  void revokeFirst(W* w) {
    for (W*& slot : slots_) {
      if (slot == w) {
        slot = nullptr;
        return;
      }
    }
  }

  bool find(W* w) const {
    for (W* slot : slots_) {
      if (slot == w)
        return true;
    }
    return false;
  }

  // Calls `op` with `args` on every watcher, slot 0 upwards. Each slot is read when the scan
  // reaches it: a watcher revoked from a later slot during the fan-out is not called, one stored
  // into a later empty slot is, and the watcher being called may revoke itself.
  template <class R, class... P, class... A>
  void forEach(R (W::*op)(P...), A&&... args) {
    for (std::size_t i = 0; i < Capacity; ++i) {
      W* w = slots_[i];
      if (w != nullptr)
        (w->*op)(args...);
    }
  }
  template <class R, class P1, class A1>
  void forEach1(R (W::*op)(P1), A1&& a) {
    forEach(op, a);
  }
  template <class R, class P1, class P2, class A1, class A2>
  void forEach2(R (W::*op)(P1, P2), A1&& a, A2&& b) {
    forEach(op, a, b);
  }
  template <class R, class P1, class P2, class P3, class A1, class A2, class A3>
  void forEach3(R (W::*op)(P1, P2, P3), A1&& a, A2&& b, A3&& c) {
    forEach(op, a, b, c);
  }
  template <class R, class P1, class P2, class P3, class P4, class A1, class A2, class A3, class A4>
  void forEach4(R (W::*op)(P1, P2, P3, P4), A1&& a, A2&& b, A3&& c, A4&& d) {
    forEach(op, a, b, c, d);
  }

 private:
  W* slots_[Capacity] = {};
};

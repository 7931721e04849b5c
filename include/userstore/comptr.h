// Reference-counted host objects and the smart pointer that holds them.
//
// Every object of the user-data store starts life with one reference, which the
// operation that hands it out passes to the caller ("out-reference"). Slot 0 adds a
// reference, slot 1 releases one; the object frees itself when the last one goes.
// A `comptr` holds exactly one reference: it adopts an out-reference through out()
// or adopt(), takes a new one when built from a borrowed pointer, and releases its
// reference when it is reset or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#define USERSTORE_API __attribute__((visibility("default")))

namespace Userstore {

class USERSTORE_API IRefCounted {
 public:
  // Slot 0: adds one reference; returns the new count.
  virtual uint32_t addRef() = 0;
  // Slot 1: releases one reference and frees the object when it was the last; returns
  // the count left.
  virtual uint32_t release() = 0;
  // Slot 2: not used by the module; kept so that the slots of every object line up.
  virtual void unused2() {}

 protected:
  // Objects are freed only through release().
  ~IRefCounted() = default;
};

template <class T>
class comptr {
 public:
  comptr() = default;
  comptr(std::nullptr_t) {}
  // Borrows p and takes a reference of its own.
  explicit comptr(T* p) : p_(p) {
    if (p_)
      p_->addRef();
  }
  // Takes over a reference that the caller already holds.
  static comptr adopt(T* p) {
    comptr c;
    c.p_ = p;
    return c;
  }
  comptr(const comptr& other) : p_(other.p_) {
    if (p_)
      p_->addRef();
  }
  comptr(comptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~comptr() { reset(); }

  comptr& operator=(const comptr& other) {
    if (this != &other)
      comptr(other).swap(*this);
    return *this;
  }
  comptr& operator=(comptr&& other) noexcept {
    if (this != &other)
      comptr(std::move(other)).swap(*this);
    return *this;
  }
  comptr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Releases what is held and gives the slot for an operation's out-reference.
  T** out() {
    reset();
    return &p_;
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr))
      p->release();
  }
  // Gives up the reference without releasing it.
  T* detach() { return std::exchange(p_, nullptr); }
  void swap(comptr& other) noexcept { std::swap(p_, other.p_); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  friend bool operator==(const comptr& a, const comptr& b) { return a.p_ == b.p_; }
  friend bool operator==(const comptr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace Userstore

// Reference counting shared by every object of the in-memory user-data store.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "userstore/comptr.h"
#include "userstore/userstore.h"

namespace Userstore::detail {

// Objects of the store alive in the process.
std::atomic<size_t>& liveObjects();

// Implements slots 0 and 1 for interface I. An object starts with one reference, the
// out-reference of whoever created it, and deletes itself when the last one goes.
template <class I>
class Counted : public I {
 public:
  Counted() { liveObjects().fetch_add(1, std::memory_order_relaxed); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  virtual ~Counted() { liveObjects().fetch_sub(1, std::memory_order_relaxed); }

  uint32_t addRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t release() override {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
      delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> refs_{1};
};

// Writes a new reference to obj (or nullptr) to *out.
template <class I>
void handOut(I** out, I* obj) {
  if (out == nullptr)
    return;
  if (obj)
    obj->addRef();
  *out = obj;
}

// Passes the creator's reference of a new object to *out (or drops it).
template <class I>
void handOutNew(I** out, I* fresh) {
  if (out == nullptr) {
    fresh->release();
    return;
  }
  *out = fresh;
}

// A snapshot list: holds a reference to each item.
template <class T>
class ListImpl final : public Counted<IList<T>> {
 public:
  explicit ListImpl(std::vector<comptr<T>> items) : items_(std::move(items)) {}

  uint32_t count() const override { return static_cast<uint32_t>(items_.size()); }
  void item(T** out, uint32_t index) override {
    handOut(out, index < items_.size() ? items_[index].get() : nullptr);
  }

 private:
  std::vector<comptr<T>> items_;
};

}  // namespace Userstore::detail

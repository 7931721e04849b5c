#include "platform/userstore/registry.h"

#include <map>
#include <mutex>

#include "userstore/userstore.h"

namespace Userstore {
namespace detail {
namespace {

struct Registry {
  std::mutex lock;
  std::map<uint32_t, comptr<UserDataImpl>> users;  // guarded by lock
};

// Never destroyed: the module may still look users up or release what it holds while
// the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

comptr<UserDataImpl> findUser(uint32_t uid) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.users.find(uid);
  return it == r.users.end() ? comptr<UserDataImpl>() : it->second;
}

comptr<UserDataImpl> addUser(uint32_t uid) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  comptr<UserDataImpl>& slot = r.users[uid];
  if (!slot)
    slot = comptr<UserDataImpl>::adopt(new UserDataImpl);
  return slot;
}

void removeUser(uint32_t uid) {
  comptr<UserDataImpl> gone;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.users.find(uid);
    if (it == r.users.end())
      return;
    gone = std::move(it->second);
    r.users.erase(it);
  }
  // Released outside the lock.
}

void removeAllUsers() {
  std::map<uint32_t, comptr<UserDataImpl>> gone;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    gone.swap(r.users);
  }
}

}  // namespace detail

comptr<IUserData> getUserData(uint32_t uid) {
  comptr<detail::UserDataImpl> found = detail::findUser(uid);
  return comptr<IUserData>(found.get());
}

}  // namespace Userstore

#include "base/thread.h"

#include <pthread.h>

#include <memory>
#include <system_error>

namespace kavelo {

namespace {

// noexcept: an exception that leaves fn ends the program, as it does from
// a std::thread.
void* RunDetached(void* arg) noexcept {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

void StartDetachedThread(std::function<void()> fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) throw std::system_error(rc, std::generic_category(), "thread");
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  pthread_t id;
  int rc = pthread_create(&id, &attr, RunDetached, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "thread");
  owned.release();  // the new thread deletes it
}

}  // namespace kavelo

// The shared, read-write-locked slot holding the current service client. Readers copy the handle
// under the read lock and use the client after releasing it, so a replacement only affects uses
// that start afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace zt::client {
class ZtClient;
}

namespace state {

class ClientSlot {
 public:
  using Handle = std::shared_ptr<const zt::client::ZtClient>;

  // A copy of the current handle (empty when no client was set yet).
  Handle get() const {
    std::shared_lock lock(mutex_);
    return client_;
  }

  // Puts a new client in; the previous handle is released after the lock.
  void set(Handle client) {
    {
      std::unique_lock lock(mutex_);
      client_.swap(client);
    }
  }

 private:
  mutable std::shared_mutex mutex_;
  Handle client_;
};

}  // namespace state

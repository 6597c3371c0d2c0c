#pragma once
// A map whose entries are each computed once: concurrent callers for one key wait for the first,
// callers for other keys are not held up, and a computation that throws stores nothing.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace wexbay::server {

template <typename V>
class OnceCache {
public:
  template <typename Make>
  V get(const std::string& key, Make&& make) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard guard(mutex_);
      auto& entry = slots_[key];
      if (!entry) entry = std::make_shared<Slot>();
      slot = entry;
    }
    std::lock_guard guard(slot->mutex);
    if (!slot->value) slot->value = make();
    return *slot->value;
  }

  // The stored value, or none when the key has none yet.
  std::optional<V> peek(const std::string& key) const {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard guard(mutex_);
      const auto it = slots_.find(key);
      if (it == slots_.end()) return std::nullopt;
      slot = it->second;
    }
    std::lock_guard guard(slot->mutex);
    return slot->value;
  }

  // Number of keys holding a value.
  std::size_t size() const {
    std::lock_guard guard(mutex_);
    std::size_t n = 0;
    for (const auto& [key, slot] : slots_) {
      std::lock_guard slot_guard(slot->mutex);
      n += slot->value.has_value();
    }
    return n;
  }

private:
  struct Slot {
    std::mutex mutex;
    std::optional<V> value;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots_;
};

}  // namespace wexbay::server

// Notifications between parts of the program: a name (compared as an exact string) and an
// optional object. Observers register a callback for one name; a registration ends when its
// handle is released, and an observer given as a weak owner is skipped and its entry dropped once
// the owner is gone. Posting delivers synchronously on the posting thread, outside the center's
// lock, to the observers registered when the post began, in registration order; a callback may
// post or register itself. A call already under way on another thread may finish after its
// registration is released. Every method is safe from any thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

struct Notification {
  std::string name;
  std::any object;
};

// Ends its registration when released.
class NotificationRegistration {
 public:
  NotificationRegistration() = default;
  explicit NotificationRegistration(std::shared_ptr<void> token) : token_(std::move(token)) {}
  void reset() { token_.reset(); }

 private:
  std::shared_ptr<void> token_;
};

class NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;

  virtual ~NotificationCenter() = default;

  // The program's center, used by everything that posts "on the default center".
  static NotificationCenter& defaultCenter();

  // A registration whose callback runs while `owner` lives.
  [[nodiscard]] NotificationRegistration addObserver(std::weak_ptr<const void> owner, std::string name, Callback callback);
  // A registration whose callback runs until the registration is released.
  [[nodiscard]] NotificationRegistration addObserverForName(std::string name, Callback callback);
  virtual void postNotification(const Notification& notification);
  void postNotificationName(std::string name, std::any object = {}) {
    postNotification(Notification{std::move(name), std::move(object)});
  }

  // Registrations still held (gone owners are counted until the next post of their name).
  std::size_t observerCount() const;

 private:
  struct Entry {
    std::uint64_t id;
    std::string name;
    bool owned;
    std::weak_ptr<const void> owner;
    std::shared_ptr<const Callback> callback;
  };
  struct Table {
    mutable std::mutex lock;
    std::vector<Entry> entries;
    std::uint64_t next = 0;
  };

  NotificationRegistration add(bool owned, std::weak_ptr<const void> owner, std::string name, Callback callback);

  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

// The fake: a center that also keeps every notification posted through it, in order.
class RecordingNotificationCenter final : public NotificationCenter {
 public:
  void postNotification(const Notification& notification) override;
  std::vector<Notification> posted() const;

 private:
  mutable std::mutex lock_;
  std::vector<Notification> posted_;
};

}  // namespace platform::foundation

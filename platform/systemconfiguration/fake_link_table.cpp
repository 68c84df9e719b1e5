/*
 * Keeps link values in a map and plays the kernel's part for the watchers opened on it. A change
 * is written and posted under one lock: posting filters the keys through each live watcher's
 * patterns and queues the matches, and that watcher's run() takes them off and calls back with the
 * lock released. Loops and waiting helpers share one condition variable, so they recheck their own
 * condition after each wake-up. Patterns must be registered before a change is posted, because
 * filtering happens at posting time and a watcher without patterns matches nothing.
 */
#include "platform/systemconfiguration/fake_link_table.h"

#include <deque>

#include "platform/systemconfiguration/internal/key_patterns.h"

namespace platform::systemconfiguration {

// The table's lock guards every watcher's fields too: one lock, one condition for all waits.
class FakeLinkTable::Watcher final : public LinkWatcher {
 public:
  explicit Watcher(std::shared_ptr<FakeLinkTable> table) : table_(std::move(table)) {}

  std::optional<LinkValue> copy_value(std::string_view key) override {
    std::lock_guard hold(table_->lock_);
    ++table_->reads_;
    const auto found = table_->values_.find(std::string(key));
    if (found == table_->values_.end()) return std::nullopt;
    return found->second;
  }

  bool set_notification_patterns(const std::vector<std::string>& patterns) override {
    // Compiled before the lock is taken, so an invalid expression leaves the earlier patterns in
    // force and holds nobody up.
    auto compiled = internal::KeyPatterns::compile(patterns);
    if (!compiled) return false;
    std::lock_guard hold(table_->lock_);
    if (table_->failPatterns_) return false;
    patterns_ = std::move(*compiled);
    return true;
  }

  void run(const ChangedKeys& changed) override {
    std::unique_lock hold(table_->lock_);
    // When stop() came first, this run is not counted as running and the loop below is skipped.
    if (!stopped_) {
      running_ = true;
      ++table_->running_;
      table_->changed_.notify_all();
    }
    while (!stopped_) {
      if (pending_.empty()) {
        // The condition is shared, so a wake-up may concern another watcher; going round again
        // rechecks both stopped_ and the queue.
        table_->changed_.wait(hold);
        continue;
      }
      auto keys = std::move(pending_.front());
      pending_.pop_front();
      // The list has already left the queue, so without this mark wait_delivered() could report
      // success while the callback is still at work.
      busy_ = true;
      // The callback may call copy_value() or stop(), which take this same non-recursive lock.
      hold.unlock();
      changed(*this, keys);
      hold.lock();
      busy_ = false;
      table_->changed_.notify_all();
    }
    // Undoes only the count this call made; the counter is unsigned and would wrap if a run
    // stopped before it began took one off.
    if (running_) --table_->running_;
    running_ = false;
    pending_.clear();
    table_->changed_.notify_all();
  }

  void stop() override {
    std::lock_guard hold(table_->lock_);
    stopped_ = true;
    table_->changed_.notify_all();
  }

  // With the table's lock held.
  void post_locked(const std::vector<std::string>& keys) {
    if (stopped_) return;
    std::vector<std::string> matching;
    for (const auto& key : keys) {
      if (patterns_.matches(key)) matching.push_back(key);
    }
    // A change with no matching key queues nothing, so the callback is not called with an empty
    // list.
    if (!matching.empty()) pending_.push_back(std::move(matching));
  }
  // A watcher that is not running counts as idle even with lists queued, so wait_delivered() does
  // not wait for a run that may not come.
  bool idle_locked() const { return !running_ || (pending_.empty() && !busy_); }

 private:
  std::shared_ptr<FakeLinkTable> table_;
  internal::KeyPatterns patterns_;
  std::deque<std::vector<std::string>> pending_;
  bool stopped_ = false;
  bool running_ = false;
  bool busy_ = false;
};

namespace {

// A store that only reads: a watcher never run.
class FakeReadStore final : public LinkStore {
 public:
  explicit FakeReadStore(std::shared_ptr<LinkWatcher> reader) : reader_(std::move(reader)) {}
  std::optional<LinkValue> copy_value(std::string_view key) override { return reader_->copy_value(key); }

 private:
  std::shared_ptr<LinkWatcher> reader_;
};

}  // namespace

std::shared_ptr<FakeLinkTable> FakeLinkTable::create() { return std::shared_ptr<FakeLinkTable>(new FakeLinkTable()); }

LinkStores FakeLinkTable::stores() {
  LinkStores stores;
  stores.open_watcher = [table = shared_from_this()](const std::string&) -> std::shared_ptr<LinkWatcher> {
    std::lock_guard hold(table->lock_);
    if (table->failStore_) return nullptr;
    auto watcher = std::make_shared<Watcher>(table);
    // The table holds its watchers weakly while they hold it strongly, which avoids a cycle that
    // would keep both alive.
    table->watchers_.push_back(watcher);
    ++table->opened_;
    return watcher;
  };
  stores.open_store = [table = shared_from_this()](const std::string&) -> std::shared_ptr<LinkStore> {
    std::lock_guard hold(table->lock_);
    if (table->failStore_) return nullptr;
    // This watcher is not added to watchers_, so it is neither posted to nor counted as opened;
    // its reads still count.
    return std::make_shared<FakeReadStore>(std::make_shared<Watcher>(table));
  };
  return stores;
}

void FakeLinkTable::set_link(const std::string& name, std::optional<bool> active) {
  const std::string key = link_state_key(name);
  std::lock_guard hold(lock_);
  values_[key] = LinkValue{active};
  post({key});
}

void FakeLinkTable::remove_link(const std::string& name) {
  const std::string key = link_state_key(name);
  std::lock_guard hold(lock_);
  values_.erase(key);
  post({key});
}

void FakeLinkTable::set_value(const std::string& key, std::optional<LinkValue> value) {
  std::lock_guard hold(lock_);
  if (value) {
    values_[key] = *value;
  } else {
    values_.erase(key);
  }
}

void FakeLinkTable::notify(std::vector<std::string> keys) {
  std::lock_guard hold(lock_);
  post(keys);
}

void FakeLinkTable::post(const std::vector<std::string>& keys) {
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    if (auto watcher = it->lock()) {
      watcher->post_locked(keys);
      ++it;
    } else {
      // The watcher is gone; erase() returns the next entry, so the iterator is not advanced
      // again.
      it = watchers_.erase(it);
    }
  }
  changed_.notify_all();
}

void FakeLinkTable::fail_opening(bool store, bool patterns) {
  std::lock_guard hold(lock_);
  failStore_ = store;
  failPatterns_ = patterns;
}

bool FakeLinkTable::wait_delivered(std::chrono::milliseconds timeout) {
  std::unique_lock hold(lock_);
  return changed_.wait_for(hold, timeout, [&] {
    for (const auto& weak : watchers_) {
      if (auto watcher = weak.lock(); watcher && !watcher->idle_locked()) return false;
    }
    return true;
  });
}

bool FakeLinkTable::wait_running(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock hold(lock_);
  return changed_.wait_for(hold, timeout, [&] { return running_ >= count; });
}

std::size_t FakeLinkTable::watchers_opened() const {
  std::lock_guard hold(lock_);
  return opened_;
}

std::size_t FakeLinkTable::watchers_running() const {
  std::lock_guard hold(lock_);
  return running_;
}

std::size_t FakeLinkTable::reads() const {
  std::lock_guard hold(lock_);
  return reads_;
}

}  // namespace platform::systemconfiguration

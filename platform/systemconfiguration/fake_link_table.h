// A link table for tests in place of the kernel's: setting, changing or removing a link here
// notifies every running watcher opened on the table, on that watcher's run() thread, in order;
// reads answer from the table and are counted. Opening may be made to fail. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/systemconfiguration/link_watcher.h"

namespace platform::systemconfiguration {

class FakeLinkTable : public std::enable_shared_from_this<FakeLinkTable> {
 public:
  static std::shared_ptr<FakeLinkTable> create();

  // Stores over this table (they keep it alive).
  LinkStores stores();

  // Sets the key of link `name` to a value with that "Active" (none: a value without it) and
  // notifies the key.
  void set_link(const std::string& name, std::optional<bool> active);
  // Removes the link's value and notifies its key.
  void remove_link(const std::string& name);
  // Sets or (with none) removes the value of any key, without notifying.
  void set_value(const std::string& key, std::optional<LinkValue> value);
  // One notification of these keys, as they are (each watcher keeps those matching its patterns).
  void notify(std::vector<std::string> keys);

  // Makes every later open fail: creating the store, or registering its patterns.
  void fail_opening(bool store, bool patterns);

  // Waits until every notification made so far was handled by every running watcher (or its run
  // ended); false when `timeout` passed first.
  bool wait_delivered(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until `count` watchers are running; false on time-out.
  bool wait_running(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::size_t watchers_opened() const;
  std::size_t watchers_running() const;
  std::size_t reads() const;

  class Watcher;  // defined with the table

 private:
  FakeLinkTable() = default;
  void post(const std::vector<std::string>& keys);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, LinkValue> values_;
  std::vector<std::weak_ptr<Watcher>> watchers_;
  bool failStore_ = false;
  bool failPatterns_ = false;
  std::size_t opened_ = 0;
  std::size_t running_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace platform::systemconfiguration

// What every receiving end stands on: a source of messages that a receiver waits on and that a
// Select can watch. Channels with senders add the sending side and the counting of both ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sorvik_utils/channel/clock.h"
#include "sorvik_utils/channel/error.h"

namespace sorvik_utils::channel::internal {

// Wakes one thread blocked in Select. Channels hold it shared and notify it after letting go of
// their own mutex, so the woken Select does not wake into a held channel, and a Select that stops
// watching meanwhile cannot destroy it under the notifier.
class SelectSignal {
 public:
  void notify();
  void reset();
  // Waits until notified or until `deadline` (none: no limit); true when notified.
  bool wait_until(std::optional<Instant> deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool notified_ = false;
  bool sleeping_ = false;
};

// The Select signals watching one channel; guarded by that channel's mutex.
class SelectWatchers {
 public:
  void add(std::shared_ptr<SelectSignal> signal) { signals_.push_back(std::move(signal)); }
  void remove(const SelectSignal* signal);
  // Copies the signals out so that the caller notifies them once the channel mutex is released.
  void collect(std::vector<std::shared_ptr<SelectSignal>>& out) const {
    out.insert(out.end(), signals_.begin(), signals_.end());
  }
  bool empty() const { return signals_.empty(); }

 private:
  std::vector<std::shared_ptr<SelectSignal>> signals_;
};

// Signals to notify once the channel mutex is released; declared before the lock so that it
// outlives it.
class PendingWakes {
 public:
  PendingWakes() = default;
  PendingWakes(const PendingWakes&) = delete;
  PendingWakes& operator=(const PendingWakes&) = delete;
  ~PendingWakes() { flush(); }
  // For a caller that lets go of the mutex early.
  void flush() {
    for (const auto& signal : signals_) signal->notify();
    signals_.clear();
  }
  void add(const SelectWatchers& watchers) {
    if (!watchers.empty()) watchers.collect(signals_);
  }

 private:
  std::vector<std::shared_ptr<SelectSignal>> signals_;
};

// The part of a receiving end that Select drives without knowing the message type.
class SelectSource {
 public:
  virtual ~SelectSource() = default;
  // Registers a signal to notify whenever a message arrives or the senders disconnect.
  virtual void watch(const std::shared_ptr<SelectSignal>&) {}
  virtual void unwatch(const SelectSignal*) {}
  // For sources whose readiness comes from time alone: when the next message falls due.
  virtual std::optional<Instant> next_due() { return std::nullopt; }
};

// What a receive would find now, without taking anything.
enum class Readiness { Empty, Message, Closed };

template <typename T>
class RecvSource : public SelectSource {
 public:
  // Channels with senders override it to tell Closed apart; a time source only has its messages.
  virtual Readiness readiness() { return len() > 0 ? Readiness::Message : Readiness::Empty; }
  virtual std::expected<T, TryRecvError> try_recv() = 0;
  // Waits for a message or disconnection until `deadline` (none: no limit).
  virtual std::expected<T, RecvTimeoutError> recv_until(std::optional<Instant> deadline) = 0;
  // Moves up to `max` waiting messages onto `out`, in order; how many it moved. The buffered
  // channels take them under one lock, so a busy consumer contends with its senders once a batch.
  virtual std::size_t try_recv_many(std::deque<T>& out, std::size_t max) {
    std::size_t moved = 0;
    for (; moved < max; ++moved) {
      auto received = try_recv();
      if (!received) break;
      out.push_back(std::move(*received));
    }
    return moved;
  }
  virtual std::size_t len() = 0;
  virtual std::optional<std::size_t> capacity() const = 0;
  virtual void add_receiver() {}
  virtual void release_receiver() {}
};

// Waits on `cv` until `ready()` holds or `deadline` passes; returns ready().
template <typename Ready>
bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<Instant> deadline,
                Ready ready) {
  if (!deadline) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_until(lock, *deadline, ready);
}

// A channel with senders: both ends are counted, and the channel disconnects when either count
// reaches zero. The channel starts with one sender and one receiver.
template <typename T>
class Chan : public RecvSource<T> {
 public:
  virtual std::expected<void, TrySendError<T>> try_send(T value) = 0;
  virtual std::expected<void, SendTimeoutError<T>> send_until(T value, std::optional<Instant> deadline) = 0;

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void release_sender() {
    PendingWakes wakes;
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) {
      senders_gone_ = true;
      on_senders_gone_locked();
      wakes.add(watchers_);
    }
  }
  void add_receiver() override {
    std::lock_guard lock(mutex_);
    ++receivers_;
  }
  void release_receiver() override {
    std::vector<T> dropped;  // destroyed after the mutex is released
    PendingWakes wakes;
    std::lock_guard lock(mutex_);
    if (--receivers_ == 0) {
      receivers_gone_ = true;
      on_receivers_gone_locked(dropped);
      // Only a Select waiting for the close watches now: every other one holds a receiver.
      wakes.add(watchers_);
    }
  }
  bool is_disconnected_for_senders() {
    std::lock_guard lock(mutex_);
    return receivers_gone_;
  }

  void watch(const std::shared_ptr<SelectSignal>& signal) override {
    std::lock_guard lock(mutex_);
    watchers_.add(signal);
  }
  void unwatch(const SelectSignal* signal) override {
    std::lock_guard lock(mutex_);
    watchers_.remove(signal);
  }

 protected:
  // Wake every blocked peer; called once, with the mutex held.
  virtual void on_senders_gone_locked() = 0;
  // Also moves out any buffered messages, which nobody can receive any more.
  virtual void on_receivers_gone_locked(std::vector<T>& dropped) = 0;

  std::mutex mutex_;
  SelectWatchers watchers_;
  std::size_t senders_ = 1;
  std::size_t receivers_ = 1;
  bool senders_gone_ = false;
  bool receivers_gone_ = false;
};

}  // namespace sorvik_utils::channel::internal

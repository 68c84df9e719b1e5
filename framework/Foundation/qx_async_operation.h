// The base of operations whose work may finish after main() returns. start() runs main() on a new
// detached thread (which holds the operation) unless the operation was cancelled first, in which
// case it only finishes. A subclass calls completeOperation() when its work is done. Changes of
// "isExecuting" and "isFinished" are announced to the change observer, a "will" before and a "did"
// after each. Flags may be read from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

namespace framework::foundation {

inline constexpr std::string_view kIsExecutingKey = "isExecuting";
inline constexpr std::string_view kIsFinishedKey = "isFinished";

class QXAsyncOperation : public std::enable_shared_from_this<QXAsyncOperation> {
 public:
  enum class Change { Will, Did };
  // Called on the thread that changes the flag.
  using ChangeObserver = std::function<void(std::string_view key, Change change)>;

  virtual ~QXAsyncOperation() = default;

  // Set before start().
  void setChangeObserver(ChangeObserver observer) { observer_ = std::move(observer); }

  void start();
  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }
  bool isAsynchronous() const { return true; }
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }

  void completeOperation();

 protected:
  // The work; the base finishes at once.
  virtual void main() { completeOperation(); }

 private:
  void announce(std::string_view key, Change change) const;

  ChangeObserver observer_;
  std::atomic<bool> cancelled_ = false;
  std::atomic<bool> executing_ = false;
  std::atomic<bool> finished_ = false;
};

}  // namespace framework::foundation

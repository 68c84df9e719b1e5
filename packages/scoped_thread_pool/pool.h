// The scoped worker pool. `Pool` is a cheap handle to a fixed set of worker threads that take
// messages from one bounded queue of 2 (at most two tasks wait while every worker is busy).
// Work is pushed inside a `Scope`; `Scope::zoom` returns only after every task pushed through the
// nested scope has finished, so tasks may borrow data that lives on the caller's stack.
//
// A task that throws is caught on its worker: it poisons its scope (the scope's join throws
// Poisoned once the scope's other tasks are done), the worker is replaced by a new one under the
// next number, and the pool's own group stays poisoned, so every later shutdown throws too.
//
// Dropping the last handle does not stop the workers: call `shutdown`, which runs every task
// already queued first. Pushing into a shut-down pool throws ReceivingThreadGone.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "scoped_thread_pool/thread_config.h"
#include "scoped_thread_pool/wait_group.h"
#include "sorvik_utils/channel.h"

namespace scoped_thread_pool {

// No worker is left to take the message: "receiving thread should be running".
class ReceivingThreadGone : public std::runtime_error {
 public:
  ReceivingThreadGone() : std::runtime_error("receiving thread should be running") {}
};

// A one-shot piece of work run on some worker.
class Task {
 public:
  virtual ~Task() = default;
  virtual void run() = 0;
};

namespace internal {

template <typename F>
class FnTask final : public Task {
 public:
  explicit FnTask(F f) : f_(std::move(f)) {}
  void run() override { f_(); }

 private:
  F f_;
};

struct StopWorker {};
struct RunTask {
  std::unique_ptr<Task> task;
  std::shared_ptr<WaitGroup> group;
};
using PoolMessage = std::variant<StopWorker, RunTask>;

struct PoolInner {
  explicit PoolInner(ThreadConfig config);

  ThreadConfig config;
  // Both ends live here, so the queue is never reported closed while the pool exists.
  sorvik_utils::channel::Sender<PoolMessage> queue_tx;
  sorvik_utils::channel::Receiver<PoolMessage> queue_rx;
  std::atomic<std::size_t> next_thread_number{1};
  std::atomic<bool> shut_down{false};
  // Every worker started, joined by shutdown so that none is still on its way out after it;
  // detached if the pool goes without one.
  std::mutex threads_lock;
  std::vector<pthread_t> threads;
  ~PoolInner();
};

}  // namespace internal

class Scope;

class Pool {
 public:
  static constexpr std::size_t kQueueCapacity = 2;

  // Starts `threads` workers.
  static Pool with_thread_config(std::size_t threads, ThreadConfig config);

  // Starts one more worker, numbered after every worker started before. A thread that cannot be
  // started ends the process.
  void expand() const;

  // Stops every worker once the tasks already queued have run, and waits for their end (each
  // thread joined, so none outlives the call; a worker calling it is not waited for). Throws
  // Poisoned when any task of this pool ever threw. A second call returns at once.
  void shutdown() const;

  // Opens a scope, runs `f` with it and waits for its tasks (see Scope::zoom).
  template <typename F>
  auto scoped(F&& f) const;

 private:
  friend class Scope;
  Pool(std::shared_ptr<WaitGroup> workers, std::shared_ptr<internal::PoolInner> inner)
      : workers_(std::move(workers)), inner_(std::move(inner)) {}

  static void run_thread(Pool pool);
  void send(internal::PoolMessage message) const;

  // Counts the live workers.
  std::shared_ptr<WaitGroup> workers_;
  std::shared_ptr<internal::PoolInner> inner_;
};

class Scope {
 public:
  explicit Scope(Pool pool) : pool_(std::move(pool)), group_(std::make_shared<WaitGroup>()) {}

  // Hands `task` to the pool; blocks while two messages already wait in the queue. The task must
  // stay valid to run until the enclosing zoom returns. Throws ReceivingThreadGone after shutdown.
  template <typename F>
  void push_task(F&& task) const {
    using Fn = std::decay_t<F>;
    static_assert(std::is_invocable_v<Fn&>, "a task is called with no arguments");
    if (pool_.inner_->shut_down.load()) throw ReceivingThreadGone();
    auto boxed = std::make_unique<internal::FnTask<Fn>>(std::forward<F>(task));
    group_->submit();
    pool_.send(internal::RunTask{std::move(boxed), group_});
  }

  // Runs `f` on the calling thread with a nested scope over the same pool, then waits for every
  // task pushed through it, also when `f` throws (its exception then goes on, unchanged). When
  // zoom ends, no task of the nested scope is still running. Throws Poisoned when one of them
  // threw.
  template <typename F>
  auto zoom(F&& f) const -> std::invoke_result_t<F, Scope&> {
    Scope nested(pool_);
    using R = std::invoke_result_t<F, Scope&>;
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(nested);
        nested.group_->join();
      } else {
        R result = std::forward<F>(f)(nested);
        nested.group_->join();
        return result;
      }
    } catch (...) {
      // Whatever was pushed may still borrow the unwinding frames: wait for it first.
      nested.group_->wait();
      throw;
    }
  }

  const Pool& pool() const { return pool_; }

 private:
  Pool pool_;
  std::shared_ptr<WaitGroup> group_;
};

template <typename F>
auto Pool::scoped(F&& f) const {
  return Scope(*this).zoom(std::forward<F>(f));
}

}  // namespace scoped_thread_pool

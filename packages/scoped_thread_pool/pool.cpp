#include "scoped_thread_pool/pool.h"

#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace scoped_thread_pool {
namespace {

constexpr std::string_view kTarget = "scoped_thread_pool";

struct Start {
  std::optional<std::string> name;
  std::function<void()> body;
};

void* run_start(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (start->name) sorvik_utils::thread::set_current_name(*start->name);
  start->body();
  // As spawn_named does: a later thread that reuses this id must not inherit the name.
  if (start->name) sorvik_utils::thread::detail::forget_current_name();
  return nullptr;
}

// Starts a joinable thread, kept in the pool's list for shutdown to join.
void start_thread(internal::PoolInner& inner, std::optional<std::string> name, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = inner.config.stack_size ? pthread_attr_setstacksize(&attr, *inner.config.stack_size) : 0;
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  std::lock_guard lock(inner.threads_lock);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_start, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  start.release();  // owned by the new thread
  inner.threads.push_back(thread);
}

void join_threads(internal::PoolInner& inner) {
  std::lock_guard lock(inner.threads_lock);
  for (const pthread_t thread : inner.threads) {
    if (pthread_equal(thread, pthread_self()) != 0) {
      pthread_detach(thread);
    } else {
      pthread_join(thread, nullptr);
    }
  }
  inner.threads.clear();
}

}  // namespace

namespace internal {

PoolInner::PoolInner(ThreadConfig config_in) : config(std::move(config_in)) {
  auto [tx, rx] = sorvik_utils::channel::bounded<PoolMessage>(Pool::kQueueCapacity);
  queue_tx = std::move(tx);
  queue_rx = std::move(rx);
}

PoolInner::~PoolInner() {
  for (const pthread_t thread : threads) pthread_detach(thread);
}

}  // namespace internal

Pool Pool::with_thread_config(std::size_t threads, ThreadConfig config) {
  Pool pool(std::make_shared<WaitGroup>(), std::make_shared<internal::PoolInner>(std::move(config)));
  for (std::size_t i = 0; i < threads; ++i) pool.expand();
  return pool;
}

void Pool::expand() const {
  Pool handle = *this;
  workers_->submit();  // registered before it exists, so shutdown cannot miss it
  const std::size_t number = inner_->next_thread_number.fetch_add(1);
  std::optional<std::string> name;
  if (inner_->config.prefix) name = fmt::format("{}{}", *inner_->config.prefix, number);
  try {
    start_thread(*inner_, name, [handle = std::move(handle)]() mutable { run_thread(std::move(handle)); });
  } catch (const std::exception& e) {
    sorvik_utils::log::error(kTarget, "failed to start worker thread {}: {}", name.value_or(std::to_string(number)),
                             e.what());
    std::abort();
  }
}

void Pool::send(internal::PoolMessage message) const {
  if (!inner_->queue_tx.send(std::move(message))) throw ReceivingThreadGone();
}

void Pool::shutdown() const {
  // One StopWorker reaches every worker: each passes it on before it ends. Later calls only wait.
  if (!inner_->shut_down.exchange(true)) send(internal::StopWorker{});
  try {
    workers_->join();
  } catch (...) {
    join_threads(*inner_);
    throw;
  }
  join_threads(*inner_);
}

void Pool::run_thread(Pool pool) {
  for (;;) {
    auto message = pool.inner_->queue_rx.recv();
    if (!message) continue;  // cannot happen: the pool holds both ends
    if (auto* run = std::get_if<internal::RunTask>(&*message)) {
      std::shared_ptr<WaitGroup> group = std::move(run->group);
      bool threw = false;
      try {
        // The task and what it captured are gone before its scope may return.
        std::unique_ptr<Task> task = std::move(run->task);
        task->run();
      } catch (...) {
        threw = true;
      }
      if (!threw) {
        group->complete();
        continue;
      }
      group->poison();
      pool.expand();
      pool.workers_->poison();
      return;
    }
    pool.send(internal::StopWorker{});
    pool.workers_->complete();
    return;
  }
}

}  // namespace scoped_thread_pool

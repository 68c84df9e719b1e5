// Receiving ends whose messages come from time: the tick source, the one-shot timer, and the
// source that never delivers. None of them ever disconnects.
#pragma once

#include "sorvik_utils/channel/internal/source.h"

namespace sorvik_utils::channel::internal {

// Delivers the instant each tick fell due. After a tick is taken, the next one falls due one
// period after the later of its due time and the moment it was taken, so a late receiver gets
// one tick at once and no burst of missed ones.
class TickSource final : public RecvSource<Instant> {
 public:
  TickSource(Instant first_due, Clock::duration period) : due_(first_due), period_(period) {}

  std::expected<Instant, TryRecvError> try_recv() override;
  std::expected<Instant, RecvTimeoutError> recv_until(std::optional<Instant> deadline) override;
  std::size_t len() override;
  std::optional<std::size_t> capacity() const override { return 1; }
  std::optional<Instant> next_due() override;

 private:
  Instant take_locked(Instant now);

  std::mutex mutex_;
  std::condition_variable cv_;  // never notified: receivers sleep on it until a due time
  Instant due_;
  const Clock::duration period_;
};

// Delivers once, the instant it fell due; afterwards it never delivers again.
class AfterSource final : public RecvSource<Instant> {
 public:
  explicit AfterSource(Instant due) : due_(due) {}

  std::expected<Instant, TryRecvError> try_recv() override;
  std::expected<Instant, RecvTimeoutError> recv_until(std::optional<Instant> deadline) override;
  std::size_t len() override;
  std::optional<std::size_t> capacity() const override { return 1; }
  std::optional<Instant> next_due() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;  // never notified
  const Instant due_;
  bool fired_ = false;
};

// Sleeps until `deadline` (none: forever); the shared wait of sources that never deliver.
void sleep_until_deadline(std::optional<Instant> deadline);

template <typename T>
class NeverSource final : public RecvSource<T> {
 public:
  std::expected<T, TryRecvError> try_recv() override { return std::unexpected(TryRecvError::Empty); }
  std::expected<T, RecvTimeoutError> recv_until(std::optional<Instant> deadline) override {
    sleep_until_deadline(deadline);
    return std::unexpected(RecvTimeoutError::Timeout);
  }
  std::size_t len() override { return 0; }
  std::optional<std::size_t> capacity() const override { return 0; }
};

}  // namespace sorvik_utils::channel::internal

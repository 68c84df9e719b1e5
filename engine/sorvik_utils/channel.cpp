#include "sorvik_utils/channel.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>

namespace sorvik_utils::channel {

Receiver<Instant> tick(Clock::duration period) {
  if (period <= Clock::duration::zero()) throw std::invalid_argument("tick period must be positive");
  return Receiver<Instant>(std::make_shared<internal::TickSource>(deadline_after(period), period));
}

Receiver<Instant> after(Clock::duration delay) {
  return Receiver<Instant>(std::make_shared<internal::AfterSource>(deadline_after(delay)));
}

namespace {

std::minstd_rand& select_rng() {
  thread_local std::minstd_rand rng = [] {
    std::random_device device;
    return std::minstd_rand(device());
  }();
  return rng;
}

// Keeps a Select's signal registered with every source for the length of one blocking wait.
class Watching {
 public:
  Watching(std::vector<internal::SelectSource*> sources, std::shared_ptr<internal::SelectSignal> signal)
      : sources_(std::move(sources)), signal_(std::move(signal)) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      sources_[i]->watch(signal_);
      watched_ = i + 1;
    }
  }
  ~Watching() {
    for (std::size_t i = 0; i < watched_; ++i) sources_[i]->unwatch(signal_.get());
  }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  // The earliest instant at which a time-driven source becomes ready, if any, or `deadline`.
  std::optional<Instant> wake_time(std::optional<Instant> deadline) const {
    for (internal::SelectSource* source : sources_) {
      if (const auto due = source->next_due()) deadline = deadline ? std::min(*deadline, *due) : *due;
    }
    return deadline;
  }

 private:
  std::vector<internal::SelectSource*> sources_;
  std::shared_ptr<internal::SelectSignal> signal_;
  std::size_t watched_ = 0;
};

}  // namespace

std::size_t Select::wait() {
  if (ops_.empty()) throw std::logic_error("Select::wait with no operations");
  return *run(std::nullopt, true);
}

std::optional<std::size_t> Select::wait_timeout(Clock::duration timeout) { return run(deadline_after(timeout), true); }

std::optional<std::size_t> Select::wait_deadline(Instant deadline) { return run(deadline, true); }

std::optional<std::size_t> Select::try_wait() { return run(std::nullopt, false); }

// Trying the operations in a fresh random order and taking the first ready one chooses each
// ready operation with equal chance.
std::optional<std::size_t> Select::take_any(std::vector<std::size_t>& order) {
  std::shuffle(order.begin(), order.end(), select_rng());
  for (std::size_t index : order) {
    if (ops_[index]->try_take()) return index;
  }
  return std::nullopt;
}

std::optional<std::size_t> Select::run(std::optional<Instant> deadline, bool block) {
  std::vector<std::size_t> order(ops_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});

  std::optional<std::size_t> chosen = take_any(order);
  if (!chosen && block && ops_.empty()) internal::sleep_until_deadline(deadline);
  if (!chosen && block && !ops_.empty()) {
    std::vector<internal::SelectSource*> sources;
    for (const auto& op : ops_) {
      if (internal::SelectSource* source = op->source()) sources.push_back(source);
    }
    // Shared with the channels, which may notify it after this wait has stopped watching.
    const auto signal = std::make_shared<internal::SelectSignal>();
    const Watching watching(std::move(sources), signal);
    for (;;) {
      // Reset before looking: a message that arrives after the look sets the signal again.
      signal->reset();
      if ((chosen = take_any(order))) break;
      const bool notified = signal->wait_until(watching.wake_time(deadline));
      if (!notified && deadline && Clock::now() >= *deadline) {
        chosen = take_any(order);
        break;
      }
    }
  }
  // The handler runs after the channels have let go of the signal.
  if (chosen) ops_[*chosen]->complete();
  return chosen;
}

}  // namespace sorvik_utils::channel

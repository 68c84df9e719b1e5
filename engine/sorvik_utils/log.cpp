/*
 * Passes log records to a shared list of sinks, with standard error as the first one. A
 * process-wide registry holds the level, the sinks and an optional installed output that takes
 * over standard error's place and can refuse records by level and target. Writers check the level
 * and target, build a record with the thread's name and id, and hand it to each sink under a
 * shared lock. Rate limits and scoped captures build on the same registry: the first share its
 * clock offset and reset instant, the second add a temporary sink.
 */
#include "sorvik_utils/log.h"
#include "sorvik_utils/log_reset.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <strings.h>

#include "sorvik_utils/thread.h"

namespace sorvik_utils::log {
namespace {

// Case does not matter. An unset or unlisted name gives Info, and that includes "off", which is
// not in the table.
Level level_from_environment() {
  const char* text = std::getenv("SORVIK_LOG");
  if (text == nullptr) return Level::Info;
  static constexpr std::pair<const char*, Level> names[] = {
      {"error", Level::Error}, {"warn", Level::Warn},   {"info", Level::Info},
      {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [name, level] : names)
    if (strcasecmp(text, name) == 0) return level;
  return Level::Info;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

// Writes to standard error through spdlog; the thread's full name stands in the line because
// the operating system keeps only 15 bytes of it.
class StderrSink final : public Sink {
 public:
  // A program holding two copies of this facade (libSorvik.so's and the object layer's) shares
  // spdlog's one registry: the second copy writes through the logger the first one made.
  StderrSink() : logger_(spdlog::get("sorvik") ? spdlog::get("sorvik") : spdlog::stderr_color_mt("sorvik")) {
    logger_->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %v", spdlog::pattern_time_type::utc);
    // Lets everything through here, because levels are decided before a record reaches the sink;
    // spdlog's default of info would drop debug and trace lines.
    logger_->set_level(spdlog::level::trace);
  }
  void write(const Record& record) override {
    if (record.thread.empty())
      logger_->log(to_spdlog(record.level), "{}: {}", record.target, record.message);
    else
      logger_->log(to_spdlog(record.level), "[{}] {}: {}", record.thread, record.target, record.message);
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

// The atomics are read without the lock; `mutex` guards `sinks` and `installed`.
struct Registry {
  std::atomic<int> max_level{static_cast<int>(level_from_environment())};
  std::atomic<std::int64_t> rate_limit_clock_offset_ns{0};
  // reset_rate_limits()'s instant on the rate limits' clock.
  std::atomic<std::int64_t> rate_limit_reset_ns{std::numeric_limits<std::int64_t>::min()};
  std::atomic<std::uint64_t> last_thread_id{0};
  // Set once, never cleared: readers use it without the lock; `installed` keeps it alive.
  std::atomic<const Output*> output{nullptr};
  std::shared_mutex mutex;
  // Must be declared before `sinks`, whose initializer copies it. It is also kept so that
  // `install_output` can find this entry in the list.
  std::shared_ptr<Sink> standard_error = std::make_shared<StderrSink>();
  std::shared_ptr<Output> installed;
  std::vector<std::shared_ptr<Sink>> sinks{standard_error};
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: threads may log during exit
  return *instance;
}

// Built while the process is still single-threaded, so that a detached worker's first log line
// never races spdlog's own set-up or its teardown at exit.
[[maybe_unused]] const bool registry_ready = (registry(), true);

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: return "OFF";
  }
  return "INFO";
}

// Each thread draws its number once, on its first call, and keeps it. Numbers start at 1 because
// the counter's old value is raised by one.
std::uint64_t current_thread_id() {
  static thread_local const std::uint64_t id = registry().last_thread_id.fetch_add(1, std::memory_order_relaxed) + 1;
  return id;
}

// Takes the lock exclusively, so it waits for records being written. A sink must not call it from
// its own `write`, where the thread already holds the lock.
void add_sink(std::shared_ptr<Sink> sink) {
  std::unique_lock lock(registry().mutex);
  registry().sinks.push_back(std::move(sink));
}

// Once this returns, no write from the registry to the sink is still running, and none will start
// unless it is added again.
void remove_sink(const std::shared_ptr<Sink>& sink) {
  std::unique_lock lock(registry().mutex);
  auto& sinks = registry().sinks;
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

bool install_output(std::shared_ptr<Output> output, Level max_level) {
  {
    std::unique_lock lock(registry().mutex);
    auto& r = registry();
    // The first output stays for good; a later call changes nothing, the level included.
    if (r.installed) return false;
    r.installed = output;
    auto& sinks = r.sinks;
    // Replaces the entry in place, so sinks added earlier remain.
    std::replace(sinks.begin(), sinks.end(), r.standard_error, std::shared_ptr<Sink>(output));
    // Pairs with the acquire load in `output_admits`, so a thread that sees the pointer also sees
    // the finished object.
    r.output.store(output.get(), std::memory_order_release);
  }
  set_max_level(max_level);
  return true;
}

void set_max_level(Level level) { registry().max_level.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(registry().max_level.load(std::memory_order_relaxed)); }

namespace {

// The shared lock lets several threads write at once, so a sink must guard its own state. A sink
// must not log through this facade from `write`, since the thread would lock the mutex a second
// time.
void write_record(const Record& record) {
  std::shared_lock lock(registry().mutex);
  for (const auto& sink : registry().sinks) sink->write(record);
}

}  // namespace

namespace detail {

bool output_admits(Level level, std::string_view target) {
  const Output* output = registry().output.load(std::memory_order_acquire);
  return output == nullptr || output->admits(level, target);
}

// Does no level check of its own; the caller must have done it. The texts are copied into the
// record, so a sink may keep it after the call.
void write_admitted(Level level, std::string_view target, std::string_view message) {
  write_record(Record{level, std::string(target), std::string(message), std::string(thread::current_name()),
                      current_thread_id(), std::nullopt});
}

}  // namespace detail

void write(Level level, std::string_view target, std::string_view message) {
  if (enabled(level, target)) detail::write_admitted(level, target, message);
}

void write_foreign(Level level, std::string_view target, std::optional<std::string_view> file,
                   std::optional<std::uint32_t> line, std::string_view message) {
  if (!enabled(level, target)) return;
  ForeignSource source{file ? std::optional<std::string>(*file) : std::nullopt, line};
  write_record(Record{level, std::string(target), std::string(message), std::string(thread::current_name()),
                      current_thread_id(), std::move(source)});
}

namespace {

// The steady clock keeps changes of the wall clock from stretching or cutting an interval.
std::int64_t rate_limit_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         registry().rate_limit_clock_offset_ns.load(std::memory_order_relaxed);
}

}  // namespace

std::optional<std::uint64_t> RateLimit::admit() {
  const std::int64_t now = rate_limit_now_ns();
  // A failed exchange below loads the mark set by another thread into `last`, so the interval test
  // then works with the fresh value.
  std::int64_t last = last_written_ns_.load(std::memory_order_relaxed);
  // Last written before a reset: as in a fresh process, what it dropped then is forgotten.
  if (last != kNever && last < registry().rate_limit_reset_ns.load(std::memory_order_relaxed) &&
      last_written_ns_.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    dropped_.store(0, std::memory_order_relaxed);
    return 0;
  }
  // Of threads that find the interval over at once, the one that moves the mark writes.
  if ((last == kNever || now - last >= interval_ns_) &&
      last_written_ns_.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    // Reading and clearing in one step keeps a drop counted by another thread at that moment from
    // being lost.
    return dropped_.exchange(0, std::memory_order_relaxed);
  }
  dropped_.fetch_add(1, std::memory_order_relaxed);
  return std::nullopt;
}

// A count of 2 appends " (2 more like this dropped)"; zero leaves the message as it is.
std::string RateLimit::with_dropped(std::string message, std::uint64_t dropped) {
  if (dropped > 0) message += fmt::format(" ({} more like this dropped)", dropped);
  return message;
}

void advance_rate_limit_clock(std::chrono::nanoseconds by) {
  registry().rate_limit_clock_offset_ns.fetch_add(by.count(), std::memory_order_relaxed);
}

// Stores only the instant; each limit compares its own mark with it on its next `admit`, so no
// list of limits is needed.
void reset_rate_limits() { registry().rate_limit_reset_ns.store(rate_limit_now_ns(), std::memory_order_relaxed); }

class ScopedCapture::Collector final : public Sink {
 public:
  // Locks because several threads may deliver records at once.
  void write(const Record& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// The old level is saved before the body can change it. The level is only ever raised, so a
// capture at Warn under Info still collects Info records.
ScopedCapture::ScopedCapture(Level level) : collector_(std::make_shared<Collector>()), previous_level_(max_level()) {
  if (static_cast<int>(level) > static_cast<int>(previous_level_)) set_max_level(level);
  add_sink(collector_);
}

// Nested captures must end in reverse order, since each puts back the level it found. If an outer
// one over Info ended first, the inner one would then restore the outer one's level.
ScopedCapture::~ScopedCapture() {
  remove_sink(collector_);
  set_max_level(previous_level_);
}

std::vector<Record> ScopedCapture::records() const { return collector_->records(); }

// Counts whole messages that match exactly, on a copy, so logging can go on meanwhile.
std::size_t ScopedCapture::count(std::string_view message) const {
  auto all = records();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const Record& r) { return r.message == message; }));
}

}  // namespace sorvik_utils::log

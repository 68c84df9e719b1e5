// The engine's logging facade: a level, a target (the module path) and a plain-sentence message.
// Every package logs through here; spdlog stays behind log.cpp. Safe to call from any thread.
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik_utils::log {

// Off is a rule or maximum that lets nothing through; no record carries it.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// Where a record handed in through the C logging export came from, as far as its caller said.
struct ForeignSource {
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
};

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::string thread;  // full name of the writing thread, empty when it has none
  std::uint64_t thread_id = 0;  // the writing thread's current_thread_id()
  std::optional<ForeignSource> foreign;  // present exactly for records of the C logging export
};

// A number for the calling thread, unique within the process and fixed for the thread's life;
// the first thread that asks gets 1.
std::uint64_t current_thread_id();

// Receives every record at or above the maximum level. Called on the writing thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);

// The process's log output with its own rule by level and target: once installed it takes the
// place of the standard-error line for the rest of the process. admits() is called on the logging
// thread before any formatting, write() with each record admitted; both from any thread at once.
class Output : public Sink {
 public:
  virtual bool admits(Level level, std::string_view target) const = 0;
};

// Installs `output` and sets the maximum level to `max_level` (the most verbose level its rule
// admits). False, and nothing changed, when an output is installed already.
bool install_output(std::shared_ptr<Output> output, Level max_level);

// Records above this level are dropped before formatting. Default: Info, or SORVIK_LOG
// (error, warn, info, debug, trace) from the environment.
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) {
  const int value = static_cast<int>(level);
  return value > 0 && value <= static_cast<int>(max_level());
}
namespace detail {
bool output_admits(Level level, std::string_view target);
void write_admitted(Level level, std::string_view target, std::string_view message);
}  // namespace detail
// The global maximum first (one atomic load), then the installed output's rule for `target`.
inline bool enabled(Level level, std::string_view target) { return enabled(level) && detail::output_admits(level, target); }

void write(Level level, std::string_view target, std::string_view message);
// A record of the C logging export: `file` and `line` when its caller knew them.
void write_foreign(Level level, std::string_view target, std::optional<std::string_view> file,
                   std::optional<std::uint32_t> line, std::string_view message);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) detail::write_admitted(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

// For a line that a peer can cause at will (a datagram that does not parse): one RateLimit per
// call site, kept for the program's life (a static), so that a flood cannot fill the logs. The first
// line is written; later ones within `interval` of the last written line are only counted; the next
// line written then ends with how many were dropped. Only written lines are formatted (the arguments
// are still evaluated). Safe to call from any thread.
class RateLimit {
 public:
  static constexpr std::chrono::seconds kDefaultInterval{10};

  constexpr explicit RateLimit(std::chrono::nanoseconds interval = kDefaultInterval) : interval_ns_(interval.count()) {}
  RateLimit(const RateLimit&) = delete;
  RateLimit& operator=(const RateLimit&) = delete;

  template <typename... Args>
  void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level, target)) return;
    if (const auto dropped = admit()) {
      detail::write_admitted(level, target, with_dropped(fmt::format(format, std::forward<Args>(args)...), *dropped));
    }
  }
  template <typename... Args>
  void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Error, target, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Warn, target, format, std::forward<Args>(args)...);
  }

  // For a line written through a writer of its own (an object's log sink): `make()`'s text, ending
  // as log() ends it, when this line is to be written; nothing, and `make` not called, otherwise.
  template <typename Make>
  std::optional<std::string> admitted(Make&& make) {
    const auto dropped = admit();
    if (!dropped) return std::nullopt;
    return with_dropped(std::forward<Make>(make)(), *dropped);
  }

 private:
  // When this line is to be written: how many were dropped since the last written one.
  std::optional<std::uint64_t> admit();
  static std::string with_dropped(std::string message, std::uint64_t dropped);

  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

  const std::int64_t interval_ns_;
  std::atomic<std::int64_t> last_written_ns_{kNever};
  std::atomic<std::uint64_t> dropped_{0};
};

// For tests: moves the clock that every RateLimit reads forward, as if that much time had passed.
void advance_rate_limit_clock(std::chrono::nanoseconds by);

// Collects the records written while it lives (all levels down to `level`), for tests.
class ScopedCapture {
 public:
  explicit ScopedCapture(Level level = Level::Trace);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<Record> records() const;
  // Records whose message equals `message` exactly.
  std::size_t count(std::string_view message) const;

 private:
  class Collector;
  std::shared_ptr<Collector> collector_;
  Level previous_level_;
};

}  // namespace sorvik_utils::log

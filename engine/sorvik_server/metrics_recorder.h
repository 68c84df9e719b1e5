// The gauge recorder of a running server: every gauge the transport and rate control publish goes
// into an SQLite database ("metrics.db" in the server's log folder). Gauges are buffered in memory
// and written by one thread, "sorvik_server: metrics", every flush period; it also trims the
// database every housekeeping period. set_gauge may be called from any thread and never waits for
// the disk. Releasing the recorder writes what is buffered and joins the thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvik_net/metrics.h"
#include "tessa_identity/app_info.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_server::metrics {

struct RecorderOptions {
  std::chrono::milliseconds flush_period{15'000};
  // Records older than this are removed when the database is opened.
  std::chrono::seconds retention_on_open{604'800};
  std::chrono::milliseconds housekeeping_period{1'800'000};
  // Housekeeping age limit; none keeps records of any age.
  std::optional<std::chrono::seconds> housekeeping_max_age;
  std::uint64_t housekeeping_max_records = 1'000'000;
};

// The database of the server of `app_info`: the user's log folder / "Tessaron" / the identity's
// file-name stem / "metrics.db"; none without a log folder. The diagnostics report reads it from there.
std::optional<std::filesystem::path> database_path(const tessa_identity::AppInfo& app_info);

struct Gauge {
  double timestamp = 0;  // seconds since 1970-01-01 UTC
  std::string name;
  double value = 0;
};

class SqliteGaugeRecorder final : public sorvik_net::metrics::GaugeRecorder {
 public:
  // Opens (creating when missing) the database at `path`; the error is SQLite's message.
  static std::expected<std::shared_ptr<SqliteGaugeRecorder>, std::string> open(const std::filesystem::path& path,
                                                                                RecorderOptions options = {});
  ~SqliteGaugeRecorder() override;
  SqliteGaugeRecorder(const SqliteGaugeRecorder&) = delete;
  SqliteGaugeRecorder& operator=(const SqliteGaugeRecorder&) = delete;

  void set_gauge(std::string_view name, double value) override;
  // Writes what is buffered now, on the calling thread.
  void flush();

  struct Inner;

 private:
  explicit SqliteGaugeRecorder(std::shared_ptr<Inner> inner);
  std::shared_ptr<Inner> inner_;
  sorvik_utils::channel::Sender<std::monostate> stop_tx_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

// Reads every stored gauge in insertion order (for tests and diagnostics).
std::expected<std::vector<Gauge>, std::string> read_all(const std::filesystem::path& path);

}  // namespace sorvik_server::metrics

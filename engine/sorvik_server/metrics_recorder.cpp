/*
 * Stores gauges in SQLite through a memory buffer, so that a caller publishing a value never
 * touches the database. set_gauge appends to a pending list under one mutex; flush swaps that list
 * out and writes it as one transaction under a second mutex. The recorder's thread waits on a stop
 * channel and two tickers, which call flush and housekeeping, and it flushes once more after the
 * stop message. The thread shares the buffer and the connection with the recorder object through
 * Inner. read_all opens a separate read-only connection and needs no recorder.
 */
#include "sorvik_server/metrics_recorder.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "sorvik_utils/log.h"
#include "tessa_sysinfo/dirs.h"

namespace sorvik_server::metrics {

std::optional<std::filesystem::path> database_path(const tessa_identity::AppInfo& app_info) {
  auto logs = tessa_sysinfo::dirs::log_dir();
  if (!logs) return std::nullopt;
  // The file-name stem, not the bundle name: each edition keeps its own database beside its logs.
  return *logs / "Tessaron" / app_info.identity.filename() / "metrics.db";
}

namespace {
constexpr std::string_view kMetricsRecorderTarget = "sorvik_server::metrics";
namespace ch = sorvik_utils::channel;
namespace log = sorvik_utils::log;

// Wall-clock time with its fraction: 1500 ms after the epoch gives 1.5. Stored rows are compared
// with it after a restart too, which a steady clock would not allow.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A null handle means SQLite could not even allocate the connection, so there is nothing to ask
// for a message.
std::string message_of(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// One SQL text without results; the error is SQLite's message.
std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The text is copied before the next line frees SQLite's buffer; with no buffer, the
    // connection's last message stands in.
    std::string text = error ? error : message_of(db);
    sqlite3_free(error);
    return std::unexpected(text);
  }
  return {};
}

// Owns one prepared statement. A failed prepare leaves stmt null, which finalize accepts. Copying
// is deleted because two owners would finalize the same statement twice.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
  ~Statement() { sqlite3_finalize(stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
};
}  // namespace

// The state shared by the recorder and its thread. pending_mutex guards the buffer and db_mutex
// the connection; no method here holds both at once, so a slow write cannot block set_gauge.
struct SqliteGaugeRecorder::Inner {
  sqlite3* db = nullptr;
  RecorderOptions options;
  std::mutex pending_mutex;
  std::vector<Gauge> pending;
  std::mutex db_mutex;

  ~Inner() { sqlite3_close(db); }

  void flush() {
    std::vector<Gauge> batch;
    {
      std::lock_guard lock(pending_mutex);
      // The swap empties the buffer in constant time, and the lock ends with this block, before
      // the database is touched.
      batch.swap(pending);
    }
    if (batch.empty()) return;
    std::lock_guard lock(db_mutex);
    (void)exec(db, "BEGIN");
    Statement insert(db, "INSERT INTO gauges (timestamp, name, value) VALUES (?1, ?2, ?3)");
    for (const auto& g : batch) {
      sqlite3_bind_double(insert.stmt, 1, g.timestamp);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the name. The explicit length means no
      // terminator is relied on.
      sqlite3_bind_text(insert.stmt, 2, g.name.data(), static_cast<int>(g.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert.stmt, 3, g.value);
      if (sqlite3_step(insert.stmt) != SQLITE_DONE) log::error(kMetricsRecorderTarget, "Failed to record gauge: {}", message_of(db));
      // A statement that has been stepped must be reset before it can take the next gauge's
      // values. A row that failed is only logged, and the loop goes on with the rest of the batch.
      sqlite3_reset(insert.stmt);
    }
    if (auto done = exec(db, "COMMIT"); !done) log::error(kMetricsRecorderTarget, "Failed to write gauges: {}", done.error());
  }

  // Takes no lock itself: housekeeping calls it with db_mutex held, and open calls it before the
  // thread exists.
  void remove_older_than(std::chrono::seconds age) {
    Statement remove(db, "DELETE FROM gauges WHERE timestamp < ?1");
    sqlite3_bind_double(remove.stmt, 1, now_seconds() - static_cast<double>(age.count()));
    if (sqlite3_step(remove.stmt) != SQLITE_DONE) log::error(kMetricsRecorderTarget, "Failed to trim gauges: {}", message_of(db));
  }

  void housekeeping() {
    std::lock_guard lock(db_mutex);
    if (options.housekeeping_max_age) remove_older_than(*options.housekeeping_max_age);
    // Keeps the newest housekeeping_max_records rows by id. With a limit of 3 and ids 1 to 5, the
    // subquery skips 5, 4 and 3 and yields 2, so rows 1 and 2 go. With no more rows than the limit
    // it yields NULL, the comparison is never true and nothing is deleted.
    Statement keep(db,
                   "DELETE FROM gauges WHERE id <= (SELECT id FROM gauges ORDER BY id DESC LIMIT 1 OFFSET ?1)");
    sqlite3_bind_int64(keep.stmt, 1, static_cast<sqlite3_int64>(options.housekeeping_max_records));
    if (sqlite3_step(keep.stmt) != SQLITE_DONE) log::error(kMetricsRecorderTarget, "Failed to trim gauges: {}", message_of(db));
  }
};

std::expected<std::shared_ptr<SqliteGaugeRecorder>, std::string> SqliteGaugeRecorder::open(
    const std::filesystem::path& path, RecorderOptions options) {
  auto inner = std::make_shared<Inner>();
  inner->options = options;
  // SQLite usually hands back a handle even when opening fails; Inner's destructor closes it on
  // this return and on the one below.
  if (sqlite3_open(path.c_str(), &inner->db) != SQLITE_OK) return std::unexpected(message_of(inner->db));
  if (auto made = exec(inner->db,
                       "CREATE TABLE IF NOT EXISTS gauges (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp REAL NOT "
                       "NULL, name TEXT NOT NULL, value REAL NOT NULL)");
      !made) {
    return std::unexpected(made.error());
  }
  inner->remove_older_than(options.retention_on_open);
  return std::shared_ptr<SqliteGaugeRecorder>(new SqliteGaugeRecorder(std::move(inner)));
}

SqliteGaugeRecorder::SqliteGaugeRecorder(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {
  auto [stop_tx, stop_rx] = ch::bounded<std::monostate>(1);
  stop_tx_ = std::move(stop_tx);
  thread_ = sorvik_utils::thread::spawn_named(
      "sorvik_server: metrics", [inner = inner_, stop_rx = std::move(stop_rx)] {
        auto flush_tick = ch::tick(inner->options.flush_period);
        auto housekeeping_tick = ch::tick(inner->options.housekeeping_period);
        bool running = true;
        while (running) {
          ch::Select select;
          select.recv(stop_rx, [&](auto) { running = false; });
          select.recv(flush_tick, [&](auto) { inner->flush(); });
          select.recv(housekeeping_tick, [&](auto) { inner->housekeeping(); });
          select.wait();
        }
        // Writes the gauges buffered since the last tick, which would otherwise be lost at
        // shutdown.
        inner->flush();
      });
}

// The channel has room for the single stop message, so sending does not wait. The join does: it
// lasts until the thread's final flush is done.
SqliteGaugeRecorder::~SqliteGaugeRecorder() {
  (void)stop_tx_.try_send(std::monostate{});
  if (thread_.joinable()) (void)thread_.join();
}

void SqliteGaugeRecorder::set_gauge(std::string_view name, double value) {
  std::lock_guard lock(inner_->pending_mutex);
  // The timestamp is taken here and not at the write, so buffering does not shift it.
  inner_->pending.push_back({now_seconds(), std::string(name), value});
}

void SqliteGaugeRecorder::flush() { inner_->flush(); }

std::expected<std::vector<Gauge>, std::string> read_all(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // Read-only mode makes a missing file an error instead of creating an empty database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string text = message_of(db);
    sqlite3_close(db);
    return std::unexpected(text);
  }
  std::vector<Gauge> out;
  {
    // The surrounding block finalizes the statement before the connection is closed below;
    // sqlite3_close refuses while a statement is still open.
    Statement select(db, "SELECT timestamp, name, value FROM gauges ORDER BY id");
    if (!select.stmt) {
      std::string text = message_of(db);
      sqlite3_close(db);
      return std::unexpected(text);
    }
    while (sqlite3_step(select.stmt) == SQLITE_ROW) {
      out.push_back({sqlite3_column_double(select.stmt, 0),
                     reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, 1)),
                     sqlite3_column_double(select.stmt, 2)});
    }
  }
  sqlite3_close(db);
  return out;
}

}  // namespace sorvik_server::metrics

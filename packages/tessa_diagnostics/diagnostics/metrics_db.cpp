/*
 * Exports the gauges table of the metrics database as CSV and puts that file into the support
 * report. export_metrics reads the rows in order through SQLite and passes each as a line to
 * CsvFile, which gathers them in a buffer and writes in larger pieces. MetricsDB::run then reads
 * the finished file back as the member's contents. Failures inside the export travel as text until
 * run wraps them in a Diagnosis.
 */
#include "tessa_diagnostics/diagnostics/metrics_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <memory>

#include "sorvik_utils/float_text.h"
#include "sorvik_utils/fs/write_all.h"
#include "sorvik_utils/io_error.h"
#include "sorvik_utils/log.h"
#include "tessa_diagnostics/files.h"
#include "tessa_diagnostics/internal/log_target.h"

namespace tessa_diagnostics::diagnostics {

namespace {

// Waits this long for the recorder's write lock before giving up.
constexpr int kBusyTimeoutMs = 5000;
constexpr std::size_t kCsvBufferSize = 8192;

struct DatabaseClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""".
void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

class CsvFile {
 public:
  // Closes without flushing, so rows still in the buffer are lost unless flush was called before.
  ~CsvFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::expected<void, std::string> create(const std::filesystem::path& path) {
    // O_TRUNC empties the CSV of an earlier run, so its rows cannot remain after shorter output.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return std::unexpected(sorvik_utils::io::IoError::from_errno(errno).debug());
    return {};
  }
  std::expected<void, std::string> write(std::string_view bytes) {
    buffer_ += bytes;
    // The bytes are appended whole before the size is compared, so the buffer may pass the limit:
    // 8190 bytes held plus a row of 30 writes all 8220 at once.
    return buffer_.size() >= kCsvBufferSize ? flush() : std::expected<void, std::string>{};
  }
  std::expected<void, std::string> flush() {
    auto written = sorvik_utils::fs::write_all(fd_, buffer_);
    if (!written) return std::unexpected(sorvik_utils::io::IoError::from_errno(written.error().value()).debug());
    buffer_.clear();
    return {};
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace

std::expected<void, std::string> export_metrics(const std::filesystem::path& database,
                                                const std::filesystem::path& csv) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Takes the handle before the result is checked, because SQLite normally returns one even when
  // opening fails, and it must be closed. The message below is read from it while it is still
  // open.
  std::unique_ptr<sqlite3, DatabaseClose> db(raw);
  if (opened != SQLITE_OK) return std::unexpected(fmt::format("SqliteFailure({})", sqlite3_errmsg(raw)));
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  sqlite3_stmt* raw_statement = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT id, timestamp, name, value FROM gauges ORDER BY timestamp, id", -1,
                         &raw_statement, nullptr) != SQLITE_OK) {
    return std::unexpected(fmt::format("SqliteFailure({})", sqlite3_errmsg(db.get())));
  }
  // Declared after db and so destroyed before it: sqlite3_close refuses to close a connection that
  // still has statements.
  std::unique_ptr<sqlite3_stmt, StatementFinalize> statement(raw_statement);

  CsvFile file;
  // Created only once the query is prepared, so a failed open or a missing table leaves an earlier
  // CSV untouched.
  if (auto created = file.create(csv); !created) return created;
  bool first = true;
  std::string row;
  while (true) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return std::unexpected(fmt::format("SqliteFailure({})", sqlite3_errmsg(db.get())));
    row.clear();
    // The heading goes out with the first row, so a table without rows leaves the file empty. The
    // column read as "name" is headed "key" here.
    if (first) row += "id,timestamp,key,value\n";
    first = false;
    row += std::to_string(sqlite3_column_int64(statement.get(), 0));
    row += ',';
    row += sorvik_utils::float_text::plain_f64(sqlite3_column_double(statement.get(), 1));
    row += ',';
    // Null for an SQL NULL, which becomes an empty field. The length is asked for after the text,
    // since fetching the text may convert the value. The pointer lasts only until the next step,
    // and append_csv_field copies from it before then.
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 2));
    append_csv_field(row,
                     name ? std::string_view(name, static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 2)))
                          : std::string_view());
    row += ',';
    row += sorvik_utils::float_text::plain_f64(sqlite3_column_double(statement.get(), 3));
    row += '\n';
    if (auto written = file.write(row); !written) return written;
  }
  // Writes the rows still below the buffer limit; a small table reaches the file only here.
  return file.flush();
}

std::expected<DiagnosticOutput, Error> MetricsDB::run(const Reporter&) const {
  if (!database_) {
    sorvik_utils::log::error(internal::kLogTarget, "Failed to get metrics.db & metrics.csv paths");
    return std::unexpected(Error{Diagnosis{"Failed to acquire metrics.db & metrics.csv paths for export"}});
  }
  // The CSV is put beside the database, so that folder must be writable even though the database
  // is opened read-only.
  const auto csv = database_->parent_path() / "metrics.csv";
  if (auto exported = export_metrics(*database_, csv); !exported) {
    return std::unexpected(Error{Diagnosis{fmt::format("Failed to export metrics: {}", exported.error())}});
  }
  auto bytes = data_from_path(csv, "metrics.csv");
  if (!bytes) return std::unexpected(bytes.error());
  return DiagnosticOutput{Data{std::move(*bytes)}, "metrics.csv"};
}

}  // namespace tessa_diagnostics::diagnostics

/*
 * Buffers rate decisions in memory and writes them as comma-separated rows. recordTime() adds a
 * row under the lock and triggers a write at every hundredth, on the calling thread; flush()
 * writes whatever is held. Both go through flushLocked(), which empties the buffer, builds the
 * text, then opens, writes and closes the file.
 */
#include "app/libs/Codec/RateControl/qx_rate_control_recorder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/Foundation/qx_log_manager.h"
#include "packages/tessa_sysinfo/dirs.h"

namespace app::codec::rate_control {

namespace {
constexpr const char* kFileName = "ratecontrol.txt";

std::optional<std::filesystem::path> resolvePath() {
  if (const auto& logFile = framework::foundation::QXLogManager::sharedManager().logFilePath()) {
    return std::filesystem::path(*logFile).parent_path() / kFileName;
  }
  if (auto dir = tessa_sysinfo::dirs::log_dir()) return *dir / kFileName;
  return std::nullopt;
}

void appendRow(std::string& text, const QXRateControlRecorder::Row& row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) text += ',';
    // Column 5 is the decision, stored as a double like its neighbours and turned back into an
    // integer here, so Increase is written as 1.
    if (i == 5) {
      text += fmt::format("{}", static_cast<std::uint32_t>(row[i]));
    } else {
      text += fmt::format("{}", row[i]);
    }
  }
  text += '\n';
}

// write() may accept only part of the text: if it takes 120 of 300 bytes, the next call offers the
// remaining 180. An interrupted call is retried, and a result of zero counts as failure so the
// loop cannot spin.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

std::optional<std::filesystem::path> QXRateControlRecorder::defaultPath() {
  // The static is initialised once, even with concurrent callers, so a log path that changes later
  // is not picked up.
  static const std::optional<std::filesystem::path> path = [] {
    auto resolved = resolvePath();
    systemLogSink(QXLogLevel::Info, __FILE__, __LINE__,
                  fmt::format("Rate control record: {}", resolved ? resolved->string() : std::string("none")));
    return resolved;
  }();
  return path;
}

QXRateControlRecorder::QXRateControlRecorder(std::optional<std::filesystem::path> path, QXLogSink log)
    : path_(std::move(path)), log_(std::move(log)) {}

const std::vector<std::string>& QXRateControlRecorder::columnNames() {
  // The order must match the row built in recordTime(), since values are written by position.
  static const std::vector<std::string> names = {"Time",           "Rtt",           "Raw Rtt",
                                                 "Smoothed Throughput", "Raw Throughput", "Decision",
                                                 "Previous Throughput", "Updated Throughput"};
  return names;
}

void QXRateControlRecorder::recordTime(double time, double rtt, double rawRtt, double smoothedThroughput,
                                       double rawThroughput, QXRateControlDecision decision,
                                       double previousThroughput, double updatedThroughput) {
  const std::lock_guard guard(lock_);
  values_.push_back({time, rtt, rawRtt, smoothedThroughput, rawThroughput, static_cast<double>(decision),
                     previousThroughput, updatedThroughput});
  if (++recordCount_ >= kRowsPerWrite) flushLocked();
}

void QXRateControlRecorder::flush() {
  const std::lock_guard guard(lock_);
  flushLocked();
}

// Counts rows since the last flush, not the total: after 250 records with no explicit flush it
// answers 50.
std::uint64_t QXRateControlRecorder::recordCount() const {
  const std::lock_guard guard(lock_);
  return recordCount_;
}

// The caller must hold lock_, which is not recursive.
void QXRateControlRecorder::flushLocked() {
  recordCount_ = 0;
  std::vector<Row> rows;
  // Emptied before the path check, so a recorder without a path drops its rows instead of growing
  // without end.
  rows.swap(values_);
  if (!path_) return;
  std::string text;
  if (!started_) {
    for (std::size_t i = 0; i < columnNames().size(); ++i) text += (i > 0 ? "," : "") + columnNames()[i];
    text += '\n';
  }
  for (const Row& row : rows) appendRow(text, row);
  // The first successful open truncates an earlier recording and later ones append.
  const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (started_ ? O_APPEND : O_TRUNC);
  const int fd = ::open(path_->c_str(), mode, 0644);
  if (fd < 0) {
    log_(QXLogLevel::Error, __FILE__, __LINE__,
         fmt::format("Rate control record {} not written: {}", path_->string(), std::strerror(errno)));
    return;
  }
  // Set only after a successful open, so a failed first attempt leaves the column line and
  // truncation to the next flush.
  started_ = true;
  if (!writeAll(fd, text)) {
    log_(QXLogLevel::Error, __FILE__, __LINE__,
         fmt::format("Rate control record {} not written: {}", path_->string(), std::strerror(errno)));
  }
  ::close(fd);
}

}  // namespace app::codec::rate_control

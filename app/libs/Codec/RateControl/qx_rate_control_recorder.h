// A comma-separated record of rate decisions, "ratecontrol.txt" beside the program's log file.
// Rows are held and written a hundred at a time; a recording's first write starts the file with
// the column line, later writes append. The file is opened without following a symlink, so a
// link planted at its place is left alone and nothing is written.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/Codec/RateControl/qx_rate_control_types.h"

namespace app::codec::rate_control {

class QXRateControlRecorder {
 public:
  static constexpr std::uint64_t kRowsPerWrite = 100;
  using Row = std::array<double, 8>;  // the decision is held as a double of an integer

  // Beside the log file (QXLogManager's logFilePath, else the logs folder); logged once.
  static std::optional<std::filesystem::path> defaultPath();

  explicit QXRateControlRecorder(std::optional<std::filesystem::path> path = defaultPath(),
                                 QXLogSink log = systemLogSink);

  void recordTime(double time, double rtt, double rawRtt, double smoothedThroughput, double rawThroughput,
                  QXRateControlDecision decision, double previousThroughput, double updatedThroughput);
  // Writes the held rows; the first write of this recorder also writes the column line.
  void flush();

  std::uint64_t recordCount() const;
  static const std::vector<std::string>& columnNames();

 private:
  void flushLocked();

  const std::optional<std::filesystem::path> path_;
  const QXLogSink log_;
  mutable std::mutex lock_;
  std::vector<Row> values_;
  std::uint64_t recordCount_ = 0;
  bool started_ = false;
};

}  // namespace app::codec::rate_control

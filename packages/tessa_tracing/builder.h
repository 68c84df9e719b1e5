// `TessaTracingBuilder`: collects the level rules by target, the base name and the log folder,
// then `build` installs the process's log output once: a console line on stdout for every admitted
// record and, with a base name, one JSON line per record in the day's file
// "<base name>.<UTC date>.jsonl" of the log folder, written by a background thread that the
// returned `TessaTracingGuard` keeps running.
//
// A builder and its guard are owned by one caller; the installed output serves every thread.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessa_identity/tessa_identity.h"
#include "tessa_tracing/clock.h"
#include "tessa_tracing/error.h"
#include "tessa_tracing/level.h"
#include "tessa_tracing/non_blocking.h"
#include "tessa_tracing/target_filter.h"

namespace tessa_tracing {

// The file-system name of a base name: a copy of a text; an identity's file-name stem.
std::string file_or_folder_name(std::string_view name);
std::string file_or_folder_name(const tessa_identity::TessaIdentity& identity);

// The folder of the log files: `log_dir` when given, else `system_log_dir`/"Tessaron"/`base_name`,
// else "./".
std::filesystem::path log_directory(std::string_view base_name, const std::optional<std::filesystem::path>& log_dir,
                                    const std::optional<std::filesystem::path>& system_log_dir);
// The same with the user's log folder (tessa_sysinfo::dirs::log_dir).
std::filesystem::path log_directory(std::string_view base_name, const std::optional<std::filesystem::path>& log_dir);

// The day's file of `now` in log_directory: named by the UTC date, the date of the file the writer
// appends to.
std::filesystem::path log_file_path(std::string_view base_name, const std::optional<std::filesystem::path>& log_dir,
                                    TimePoint now = system_now());

// The log targets of the libraries our wrappers run: the HTTP client and the TLS library.
inline constexpr std::string_view kHttpClientTarget = "tessa_http";
inline constexpr std::string_view kTlsTarget = "gnutls";

class LogFilePath {
 public:
  virtual ~LogFilePath() = default;
  virtual std::optional<std::filesystem::path> current_log_file_path() const = 0;
};

class TessaTracingGuard final : public LogFilePath {
 public:
  TessaTracingGuard(std::optional<WorkerGuard> file_writer_guard, std::optional<std::filesystem::path> file_path) :
      file_writer_guard_(std::move(file_writer_guard)), file_path_(std::move(file_path)) {}

  // The path computed when build ran, however the files have switched since.
  std::optional<std::filesystem::path> current_log_file_path() const override { return file_path_; }
  bool has_file_writer() const { return file_writer_guard_.has_value(); }

 private:
  std::optional<WorkerGuard> file_writer_guard_;  // dropping it flushes, waiting at most 2 s
  std::optional<std::filesystem::path> file_path_;
};

class TessaTracingBuilder final : public LogFilePath {
 public:
  // `new`: one default directive at info, no base name, no folder, colours, file and line shown.
  TessaTracingBuilder() = default;

  TessaTracingBuilder with_base_level(LevelFilter level) &&;
  TessaTracingBuilder with_base_level(SorvikLoggerLevel level) && { return std::move(*this).with_base_level(level_filter(level)); }
  // A second call for the same target replaces the first.
  TessaTracingBuilder with_target(std::string_view target, LevelFilter level) &&;
  TessaTracingBuilder with_target(std::string_view target, SorvikLoggerLevel level) && {
    return std::move(*this).with_target(target, level_filter(level));
  }
  // Sets the base name and, when no folder is set yet, the folder log_directory gives for it.
  TessaTracingBuilder with_base_name(std::string_view name) &&;
  TessaTracingBuilder with_base_name(const tessa_identity::TessaIdentity& identity) && {
    return std::move(*this).with_base_name(file_or_folder_name(identity));
  }
  // Caps the targets of the GPU compute layer's core at warn, and of its hardware layer, the HTTP
  // and TLS libraries, a TURN relay client and an MQTT client at info.
  TessaTracingBuilder with_common_thirdparty_filters() &&;
  TessaTracingBuilder with_ansi(bool ansi) &&;
  TessaTracingBuilder with_show_file_and_line(bool show) &&;
  // For tests: the clock of record times, file dates and current_log_file_path; the console stream
  // in place of stdout (not owned; it must outlive the process's logging).
  TessaTracingBuilder with_clock(Clock clock) &&;
  TessaTracingBuilder with_console(std::FILE* console) &&;

  // Makes the folder, opens the day's file, starts its writer and installs the output. Throws
  // std::runtime_error("failed to set global default subscriber") when an output is installed
  // already; installs nothing when it returns an Error.
  std::expected<TessaTracingGuard, Error> build() &&;

  // None without a base name; else log_file_path by the clock, now.
  std::optional<std::filesystem::path> current_log_file_path() const override;

  const TargetFilter& target_filter() const { return target_filter_; }
  const std::optional<std::string>& base_name() const { return base_name_; }
  const std::optional<std::filesystem::path>& log_dir() const { return log_dir_; }
  bool ansi() const { return ansi_; }
  bool show_file_and_line() const { return show_file_and_line_; }

 private:
  TargetFilter target_filter_;
  std::optional<std::string> base_name_;
  std::optional<std::filesystem::path> log_dir_;
  bool ansi_ = true;
  bool show_file_and_line_ = true;
  Clock clock_ = system_now;
  std::FILE* console_ = stdout;
};

}  // namespace tessa_tracing

// The daily log files: "<prefix>.<UTC date>.jsonl" (no prefix: "<UTC date>.jsonl") in one folder,
// appended to, a new one from each UTC midnight. At each switch, before the new file is opened, the
// folder's regular files whose names start with the prefix and end with "jsonl" are deleted
// oldest first (birth time, else modification time; then by name) until 6 remain; a file that
// cannot be deleted is skipped. Other names and folders are never touched.
//
// One thread writes at a time (the file writer's background thread).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tessa_tracing/clock.h"
#include "tessa_tracing/error.h"

namespace tessa_tracing {

inline constexpr std::string_view kLogSuffix = "jsonl";
inline constexpr std::size_t kMaxLogFiles = 7;

// The file name of `prefix`'s log of `date` ("%Y-%m-%d").
std::string log_file_name(std::string_view prefix, std::string_view date);

// Where the file writer's lines go; its one thread calls both, flush() after each batch.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void write(std::string_view line) = 0;
  virtual void flush() {}
};

class RollingFile final : public LineWriter {
 public:
  // Makes the folder if it is missing and opens today's file (UTC, by `clock`).
  static std::expected<std::unique_ptr<RollingFile>, Error> create(std::filesystem::path dir, std::string prefix,
                                                                   Clock clock);
  ~RollingFile() override;
  RollingFile(const RollingFile&) = delete;
  RollingFile& operator=(const RollingFile&) = delete;

  // Takes the line for the current file, switching files first when the clock has passed the
  // next UTC midnight. Lines reach the file at flush() or a switch; one that cannot be written is
  // lost, and a new file that cannot be opened leaves the old one in use.
  void write(std::string_view line) override;
  void flush() override;

  const std::filesystem::path& current_path() const { return path_; }

 private:
  RollingFile(std::filesystem::path dir, std::string prefix, Clock clock) :
      dir_(std::move(dir)), prefix_(std::move(prefix)), clock_(std::move(clock)) {}
  // Opens the file of `now`'s UTC date; errno's value on failure, else 0.
  int open_for(TimePoint now);
  void prune();

  std::filesystem::path dir_;
  std::string prefix_;
  Clock clock_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::string pending_;  // lines taken since the last flush
  TimePoint next_switch_{};
};

}  // namespace tessa_tracing

// `Archive`: the report's ZIP file as the reporter writes it, through libzip. Members keep the
// order in which they are added; folders are stored entries "<path>/" of Unix mode 040755, files
// Deflate members of mode 0100644, each stamped with the UTC clock's fields at add time. Nothing is
// encrypted and nothing uses ZIP64.
//
// libzip writes added members only when the archive is closed, so the owner adds one batch (one
// diagnostic's output) and commits it before the next: the batch's bytes are held until then, and
// a failure later loses nothing committed. Owned by one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tessa_diagnostics/error.h"
#include "tessa_tracing/clock.h"

struct zip;

namespace tessa_diagnostics {

using tessa_tracing::Clock;
using tessa_tracing::TimePoint;

// The largest member a ZIP file holds without the large-file (ZIP64) option.
inline constexpr std::uint64_t kMaxMemberSize = 0xFFFFFFFFu;

// The MS-DOS time and date fields of `at`'s UTC calendar fields (seconds halved); 1980-01-01
// 00:00:00 for a moment outside 1980 to 2107.
std::pair<std::uint16_t, std::uint16_t> dos_time_date(TimePoint at);

class Archive {
 public:
  // Creates "<stem>.zip" in `folder` exclusively (mode 0666 less the umask), holding an empty
  // archive; when that name is taken, "<stem>-2.zip", "<stem>-3.zip" and so on. Io on failure.
  static std::expected<Archive, Error> create(const std::filesystem::path& folder, std::string_view stem, Clock clock);

  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&& other) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  // Drops what was added since the last commit.
  ~Archive();

  const std::filesystem::path& path() const { return path_; }

  // Bundling when the writer refuses (a name already in the archive, for one).
  std::expected<void, Error> add_folder(std::string_view path);
  // The archive keeps the bytes until the commit.
  std::expected<void, Error> add_file(std::string_view path, std::string bytes);
  // `bytes` must stay valid until the commit. More than kMaxMemberSize bytes fail with Io
  // "Large file option has not been set" before anything is read or added.
  std::expected<void, Error> add_file(std::string_view path, std::span<const char> bytes);

  // Writes what was added since the last commit into the file (libzip writes a new file beside it
  // and renames it into place). Bundling on failure, the file then as it was at the last commit.
  std::expected<void, Error> commit();

 private:
  Archive(std::filesystem::path path, Clock clock) : path_(std::move(path)), clock_(std::move(clock)) {}

  std::expected<::zip*, Error> open();
  std::expected<void, Error> finish_member(::zip* za, std::int64_t index, std::int32_t method, std::uint32_t mode);
  void discard() noexcept;

  std::filesystem::path path_;
  Clock clock_;
  ::zip* zip_ = nullptr;             // open between the first add after a commit and the next commit
  std::deque<std::string> pending_;  // owned bytes of the batch at hand; a deque keeps them in place
};

}  // namespace tessa_diagnostics

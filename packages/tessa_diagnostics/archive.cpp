/*
 * Builds a ZIP file in batches through libzip. Archive::create claims an unused name and writes an
 * empty archive there; the first add opens it, further adds share that handle, and commit closes
 * it, which is when libzip reads the member bytes and writes the file. The next add opens the file
 * again. Member bytes must therefore outlive the handle, and pending_ is emptied only after the
 * handle is closed or discarded.
 */
#include "tessa_diagnostics/archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/core.h>

#include <cerrno>
#include <chrono>

#include "sorvik_utils/fs/write_all.h"

namespace tessa_diagnostics {

namespace {

// An archive with no members: only the end-of-central-directory record. libzip opens it as an
// empty archive, and it stays a valid ZIP file when nothing is ever added.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

// Far more reports than one second can start; past it the name clash is reported.
constexpr int kMaxNameTries = 10000;

std::expected<void, Error> write_all(int fd, std::span<const char> bytes) {
  auto written = sorvik_utils::fs::write_all(fd, std::string_view(bytes.data(), bytes.size()));
  if (!written) return std::unexpected(Error::io_errno(written.error().value()));
  return {};
}

Error bundling(::zip* za) { return Error{Bundling{zip_strerror(za)}}; }

// For a failed zip_open, which yields a code but no archive to ask for the message.
Error bundling_code(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Built before zip_error_fini, which releases the message text.
  Error out{Bundling{zip_error_strerror(&error)}};
  zip_error_fini(&error);
  return out;
}

}  // namespace

std::pair<std::uint16_t, std::uint16_t> dos_time_date(TimePoint at) {
  using namespace std::chrono;
  // floor goes to the earlier day even before 1970, so the time of day is never negative.
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  // The year has seven bits counted from 1980, so 2107 is the last that fits. The fallback date is
  // year 0, month 1, day 1.
  if (year < 1980 || year > 2107) return {0, (1u << 5) | 1u};
  const hh_mm_ss time{floor<seconds>(at - day)};
  // Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits: 12:00:30
  // gives 12 * 2048 + 15 = 24591.
  const auto dos_time = static_cast<std::uint16_t>((time.hours().count() << 11) | (time.minutes().count() << 5) |
                                                   (time.seconds().count() / 2));
  // 2024-05-01 gives 44 * 512 + 5 * 32 + 1 = 22689.
  const auto dos_date = static_cast<std::uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(date.month()) << 5) |
                                                   static_cast<unsigned>(date.day()));
  return {dos_time, dos_date};
}

std::expected<Archive, Error> Archive::create(const std::filesystem::path& folder, std::string_view stem, Clock clock) {
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const auto path = folder / (n == 1 ? fmt::format("{}.zip", stem) : fmt::format("{}-{}.zip", stem, n));
    // O_EXCL makes creating the file the test for a free name, so two reports starting together
    // cannot take the same one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(Error::io_errno(errno));
    auto written = write_all(fd, kEmptyArchive);
    // A close failure counts only if the write succeeded, so the first error is the one returned.
    // On either, the incomplete file is removed.
    if (::close(fd) != 0 && written) written = std::unexpected(Error::io_errno(errno));
    if (!written) {
      ::unlink(path.c_str());
      return std::unexpected(written.error());
    }
    return Archive(path, std::move(clock));
  }
  return std::unexpected(Error::io_errno(EEXIST));
}

// Nulling the source's handle keeps its destructor from discarding the batch. Moving the deque
// leaves its strings where they are, so the pointers libzip holds stay valid.
Archive::Archive(Archive&& other) noexcept :
      path_(std::move(other.path_)),
      clock_(std::move(other.clock_)),
      zip_(std::exchange(other.zip_, nullptr)),
      pending_(std::move(other.pending_)) {}

Archive& Archive::operator=(Archive&& other) noexcept {
  if (this != &other) {
    // Drops this object's own uncommitted batch first; otherwise its handle would leak.
    discard();
    path_ = std::move(other.path_);
    clock_ = std::move(other.clock_);
    zip_ = std::exchange(other.zip_, nullptr);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Archive::~Archive() { discard(); }

void Archive::discard() noexcept {
  // The handle goes before pending_, because its sources point into those strings.
  if (zip_ != nullptr) zip_discard(zip_);
  zip_ = nullptr;
  pending_.clear();
}

std::expected<::zip*, Error> Archive::open() {
  if (zip_ != nullptr) return zip_;
  int code = 0;
  // Without ZIP_CREATE a missing file is an error, so an archive deleted after create is not
  // silently started afresh.
  zip_ = zip_open(path_.c_str(), 0, &code);
  if (zip_ == nullptr) return std::unexpected(bundling_code(code));
  return zip_;
}

// Completes a member just added: compression method, Unix mode and time stamp. On failure the
// member is taken out again, so a refused add leaves no half-described entry in the batch. The
// mode belongs in the upper 16 bits of the attributes: 0100644 becomes 0x81A40000.
std::expected<void, Error> Archive::finish_member(::zip* za, std::int64_t index, std::int32_t method,
                                                  std::uint32_t mode) {
  const auto at = static_cast<zip_uint64_t>(index);
  const auto [dos_time, dos_date] = dos_time_date(clock_());
  // Set here rather than by zip_file_set_mtime, which would take the local time's fields.
  if (zip_set_file_compression(za, at, method, 0) != 0 ||
      zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
      zip_file_set_dostime(za, at, dos_time, dos_date, 0) != 0) {
    // Taken before zip_delete, which may replace the archive's last error.
    auto error = bundling(za);
    zip_delete(za, at);
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<void, Error> Archive::add_folder(std::string_view path) {
  auto za = open();
  if (!za) return std::unexpected(za.error());
  const zip_int64_t index = zip_dir_add(*za, std::string(path).c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return std::unexpected(bundling(*za));
  return finish_member(*za, index, ZIP_CM_STORE, 040755);
}

std::expected<void, Error> Archive::add_file(std::string_view path, std::string bytes) {
  // Too large to be added, so it is passed on to be refused without being kept in pending_.
  if (bytes.size() > kMaxMemberSize) return add_file(path, std::span<const char>(bytes));
  const std::string& kept = pending_.emplace_back(std::move(bytes));
  return add_file(path, std::span<const char>(kept));
}

std::expected<void, Error> Archive::add_file(std::string_view path, std::span<const char> bytes) {
  if (bytes.size() > kMaxMemberSize) {
    return std::unexpected(Error{Io{
        sorvik_utils::io::IoError::custom(sorvik_utils::io::ErrorKind::Other, "Large file option has not been set")}});
  }
  auto za = open();
  if (!za) return std::unexpected(za.error());
  // The final 0 tells libzip not to free the buffer, which stays with its owner.
  zip_source_t* source = zip_source_buffer(*za, bytes.data(), bytes.size(), 0);
  if (source == nullptr) return std::unexpected(bundling(*za));
  const zip_int64_t index = zip_file_add(*za, std::string(path).c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    // zip_file_add takes over the source only when it succeeds.
    zip_source_free(source);
    return std::unexpected(bundling(*za));
  }
  return finish_member(*za, index, ZIP_CM_DEFLATE, 0100644);
}

std::expected<void, Error> Archive::commit() {
  if (zip_ == nullptr) return {};
  if (zip_close(zip_) != 0) {
    // A failed zip_close leaves the handle open, so its message can still be read and discard must
    // release it.
    auto error = bundling(zip_);
    discard();
    return std::unexpected(std::move(error));
  }
  // zip_close has already freed the handle; calling discard here would free it twice.
  zip_ = nullptr;
  pending_.clear();
  return {};
}

}  // namespace tessa_diagnostics

/*
 * Collects logging settings and turns them into the process's installed output. Each with_ method
 * changes the builder and moves it into the returned one, so calls are chained and the old object
 * is not used again. build prepares folder, file and writer thread before installing anything, so
 * failures there return an Error with no output installed. The path helpers are shared by build
 * and current_log_file_path, which keeps their naming the same.
 */
#include "tessa_tracing/builder.h"

#include <array>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "tessa_sysinfo/dirs.h"
#include "tessa_tracing/lines.h"
#include "tessa_tracing/output.h"
#include "tessa_tracing/rolling_file.h"

namespace tessa_tracing {
namespace {

// Rows for libraries this build does not have stay inert: nothing logs under their names.
constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> kCommonThirdpartyFilters{{
    {"platform::metal", LevelFilter::Warn},
    {kHttpClientTarget, LevelFilter::Info},
    {kTlsTarget, LevelFilter::Info},
    {"turn_client", LevelFilter::Info},
    {"platform::metal::hal", LevelFilter::Info},
    {"mqtt_client", LevelFilter::Info},
}};

}  // namespace

std::string file_or_folder_name(std::string_view name) { return std::string(name); }
std::string file_or_folder_name(const tessa_identity::TessaIdentity& identity) { return identity.filename(); }

std::filesystem::path log_directory(std::string_view base_name, const std::optional<std::filesystem::path>& log_dir,
                                    const std::optional<std::filesystem::path>& system_log_dir) {
  if (log_dir) return *log_dir;
  if (system_log_dir) return *system_log_dir / "Tessaron" / base_name;
  return "./";
}

std::filesystem::path log_directory(std::string_view base_name, const std::optional<std::filesystem::path>& log_dir) {
  // Returning early avoids looking up the user's log folder when the caller has already chosen
  // one.
  if (log_dir) return *log_dir;
  return log_directory(base_name, std::nullopt, tessa_sysinfo::dirs::log_dir());
}

std::filesystem::path log_file_path(std::string_view base_name, const std::optional<std::filesystem::path>& log_dir,
                                    TimePoint now) {
  return log_directory(base_name, log_dir) / log_file_name(base_name, utc_date(now));
}

TessaTracingBuilder TessaTracingBuilder::with_base_level(LevelFilter level) && {
  // A directive without a target is the default rule, applied where no target rule matches.
  target_filter_.add(Directive{std::nullopt, level});
  return std::move(*this);
}

TessaTracingBuilder TessaTracingBuilder::with_target(std::string_view target, LevelFilter level) && {
  target_filter_.add(Directive{std::string(target), level});
  return std::move(*this);
}

TessaTracingBuilder TessaTracingBuilder::with_base_name(std::string_view name) && {
  base_name_ = file_or_folder_name(name);
  // The folder follows the first name only: naming "a" and then "b" writes b's files into a's
  // folder, because log_dir_ is already set by then.
  if (!log_dir_) log_dir_ = log_directory(*base_name_, std::nullopt);
  return std::move(*this);
}

TessaTracingBuilder TessaTracingBuilder::with_common_thirdparty_filters() && {
  // Order matters: these rows replace earlier rules for the same targets, so a with_target meant
  // to override one must come after this call.
  for (const auto& [target, level] : kCommonThirdpartyFilters) target_filter_.add(Directive{std::string(target), level});
  return std::move(*this);
}

TessaTracingBuilder TessaTracingBuilder::with_ansi(bool ansi) && {
  ansi_ = ansi;
  return std::move(*this);
}

TessaTracingBuilder TessaTracingBuilder::with_show_file_and_line(bool show) && {
  show_file_and_line_ = show;
  return std::move(*this);
}

TessaTracingBuilder TessaTracingBuilder::with_clock(Clock clock) && {
  clock_ = std::move(clock);
  return std::move(*this);
}

TessaTracingBuilder TessaTracingBuilder::with_console(std::FILE* console) && {
  console_ = console;
  return std::move(*this);
}

std::optional<std::filesystem::path> TessaTracingBuilder::current_log_file_path() const {
  if (!base_name_) return std::nullopt;
  // The clock is read on every call, so the answer moves to the next file once the UTC date
  // changes, unlike the path stored in the guard.
  return log_file_path(*base_name_, log_dir_, clock_());
}

std::expected<TessaTracingGuard, Error> TessaTracingBuilder::build() && {
  std::optional<WorkerGuard> worker;
  std::shared_ptr<NonBlocking> file;
  std::optional<std::filesystem::path> path;
  if (base_name_) {
    const auto dir = log_directory(*base_name_, log_dir_);
    path = log_file_path(*base_name_, log_dir_, clock_());
    std::error_code ec;
    // A folder that already exists is no error here; ec is set only when the path cannot be made a
    // directory.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(Error::io(ec.value()));
    auto rolling = RollingFile::create(dir, *base_name_, clock_);
    if (!rolling) return std::unexpected(std::move(rolling.error()));
    auto started = NonBlocking::start(std::shared_ptr<LineWriter>(std::move(*rolling)));
    file = std::move(started.first);
    worker.emplace(std::move(started.second));
  }
  // Must be read before the next statement moves target_filter_ away.
  const LevelFilter max_level = target_filter_.max_level();
  auto output = std::make_shared<TracingOutput>(std::move(target_filter_), console_,
                                                ConsoleStyle{ansi_, show_file_and_line_}, std::move(file), clock_);
  if (!sorvik_utils::log::install_output(std::move(output), max_level)) {
    // Unwinding destroys the local worker, which stops the writer started above; the day's file
    // may already exist by then.
    throw std::runtime_error("failed to set global default subscriber");
  }
  // Without a base name both members are empty and logging goes to the console alone.
  return TessaTracingGuard(std::move(worker), std::move(path));
}

}  // namespace tessa_tracing

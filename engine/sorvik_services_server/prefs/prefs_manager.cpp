/*
 * Loads one application's preferences, keeps them in memory and writes them back when the write
 * mode says so. Getters go through reload() when reads are not cached; setters change current_ and
 * then call changed(), which writes in write-through mode alone, while the destructor serves
 * write-on-release. Failures come back as std::expected, except that mocked() throws and the
 * destructor logs. The free functions at the end open a manager of their own, use it and let it
 * go.
 */
#include "sorvik_services_server/prefs/prefs_manager.h"

#include <stdexcept>
#include <utility>

#include "sorvik_utils/log.h"

namespace sorvik_services_server::prefs {

namespace {
constexpr std::string_view kTarget = "sorvik_services_server::prefs";
}  // namespace

std::expected<PrefsManager, PrefsError> PrefsManager::create(const tessa_identity::BundleID& bundle_id,
                                                             PrefsFormat format, bool cached_reads,
                                                             WriteMode write_mode) {
  auto project = tessa_prefs::ProjectPrefs::from(bundle_id.qualifier(), bundle_id.organization(), bundle_id.name());
  if (!project) return std::unexpected(std::move(project.error()));
  auto current = project->load_named<Prefs>(kServicesFileName, format);
  if (!current) return std::unexpected(std::move(current.error()));
  // The manager built here is a temporary that is moved into the returned expected, so a
  // destructor runs before the caller has the result; released_ keeps that run from writing.
  return PrefsManager(std::move(*project), std::move(*current), std::string(kServicesFileName), cached_reads,
                      write_mode, format);
}

PrefsManager PrefsManager::mocked() {
  auto project = tessa_prefs::ProjectPrefs::from("mock", "mock", "mock");
  if (!project) throw std::runtime_error("failed to create dummy ProjectPrefs for mocked Manager");
  // With no file name, cached reads and ReadOnly, neither the getters nor the setters nor the
  // destructor reach reload() or write().
  return PrefsManager(std::move(*project), Prefs{}, std::nullopt, true, WriteMode::ReadOnly, PrefsFormat::Plist);
}

// Marks the source as released, so that one manager alone writes on release. The source's gpu_diff
// is null after the move, and writing it would dereference that null pointer.
PrefsManager::PrefsManager(PrefsManager&& other) noexcept
    : project_(std::move(other.project_)),
      current_(std::move(other.current_)),
      file_name_(std::move(other.file_name_)),
      cached_reads_(other.cached_reads_),
      write_mode_(other.write_mode_),
      format_(other.format_),
      released_(std::exchange(other.released_, true)) {}

PrefsManager::~PrefsManager() {
  // Write-through has already tried its write in the setter, and a failed one is not tried again
  // here.
  if (released_ || write_mode_ != WriteMode::WriteOnRelease) return;
  auto written = write();
  if (!written) {
    sorvik_utils::log::error(kTarget, "PrefsManager failed to be synced on drop: {}", written.error().message());
  } else {
    sorvik_utils::log::info(kTarget, "PrefsManager successfully synced on drop");
  }
}

std::expected<void, PrefsError> PrefsManager::reload() {
  auto read = file_name_ ? project_.load_named<Prefs>(*file_name_, format_) : project_.load<Prefs>(format_);
  if (!read) return std::unexpected(std::move(read.error()));
  // Assigned after the read has succeeded, so an error leaves the old value whole. The flag
  // pointer is replaced too: a handle given out before a reload no longer reaches this manager's
  // value.
  current_ = std::move(*read);
  return {};
}

std::expected<void, PrefsError> PrefsManager::write() const {
  return file_name_ ? project_.store_named(*file_name_, current_, format_) : project_.store(current_, format_);
}

std::expected<void, PrefsError> PrefsManager::changed() {
  // The other two modes report success with the file untouched.
  if (write_mode_ == WriteMode::WriteThrough) return write();
  return {};
}

std::expected<float, PrefsError> PrefsManager::get_fps_limit() {
  if (!cached_reads_) {
    if (auto read = reload(); !read) return std::unexpected(std::move(read.error()));
  }
  return current_.fps_limit;
}

std::expected<SharedFlag, PrefsError> PrefsManager::get_gpu_diff() {
  if (!cached_reads_) {
    if (auto read = reload(); !read) return std::unexpected(std::move(read.error()));
  }
  return current_.gpu_diff;
}

std::expected<void, PrefsError> PrefsManager::set_fps_limit(float fps_limit) {
  current_.fps_limit = fps_limit;
  return changed();
}

std::expected<void, PrefsError> PrefsManager::set_gpu_diff(SharedFlag gpu_diff) {
  // Swaps the pointer, not the Boolean behind it: handles obtained earlier go on naming the old
  // flag.
  current_.gpu_diff = std::move(gpu_diff);
  return changed();
}

namespace {

std::expected<PrefsManager, PrefsError> open(std::string_view qualifier, std::string_view organization,
                                             std::string_view application, WriteMode write_mode) {
  const tessa_identity::BundleID bundle_id{std::string(qualifier), std::string(organization), std::string(application),
                                           std::nullopt};
  // Reads are cached because create() has just read the file; a getter would otherwise read it a
  // second time.
  return PrefsManager::create(bundle_id, PrefsFormat::Plist, true, write_mode);
}

}  // namespace

std::expected<bool, PrefsError> get_gpu_diff(std::string_view qualifier, std::string_view organization,
                                             std::string_view application) {
  auto manager = open(qualifier, organization, application, WriteMode::ReadOnly);
  if (!manager) return std::unexpected(std::move(manager.error()));
  auto flag = manager->get_gpu_diff();
  if (!flag) return std::unexpected(std::move(flag.error()));
  return (*flag)->load();
}

std::expected<void, PrefsError> set_gpu_diff(std::string_view qualifier, std::string_view organization,
                                             std::string_view application, bool gpu_diff) {
  // Opening loads the file first, so one that does not parse returns its error here and is not
  // overwritten.
  auto manager = open(qualifier, organization, application, WriteMode::WriteThrough);
  if (!manager) return std::unexpected(std::move(manager.error()));
  return manager->set_gpu_diff(shared_flag(gpu_diff));
}

std::expected<void, PrefsError> reset_defaults(std::string_view qualifier, std::string_view organization,
                                               std::string_view application) {
  auto manager = open(qualifier, organization, application, WriteMode::WriteThrough);
  if (!manager) return std::unexpected(std::move(manager.error()));
  // From a file of 24 and false, the first write leaves 60 and false, the second 60 and true.
  if (auto written = manager->set_fps_limit(60.0f); !written) return written;
  return manager->set_gpu_diff(shared_flag(true));
}

}  // namespace sorvik_services_server::prefs

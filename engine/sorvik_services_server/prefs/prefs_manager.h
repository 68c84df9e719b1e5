// One application's video preferences held in memory and kept in the named file "services" of
// the user's preferences folder. Getters answer from memory (cached reads) or read the file again
// first; setters change memory and, write-through, write the whole value at once; write-on-release
// writes when the manager goes; read-only never writes. A manager is used by one thread at a time
// and takes no lock; only the gpu_diff flag is shared. Two managers of one file do not coordinate.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "sorvik_services_server/prefs/prefs.h"
#include "tessa_identity/bundle_id.h"
#include "tessa_prefs/project_prefs.h"

namespace sorvik_services_server::prefs {

using tessa_prefs::PrefsError;
using tessa_prefs::PrefsFormat;

inline constexpr std::string_view kServicesFileName = "services";

enum class WriteMode : std::uint8_t { WriteThrough, WriteOnRelease, ReadOnly };

class PrefsManager {
 public:
  // Reads "services.plist" (missing: the defaults, and nothing is written). The bundle
  // identifier's qualifier, organization and name are used, its variant is not.
  static std::expected<PrefsManager, PrefsError> create(const tessa_identity::BundleID& bundle_id, PrefsFormat format,
                                                        bool cached_reads, WriteMode write_mode);
  // The defaults for the "mock" identity, read-only, reading no file. Throws std::runtime_error
  // when no preferences folder can be named.
  static PrefsManager mocked();

  PrefsManager(PrefsManager&& other) noexcept;
  PrefsManager& operator=(PrefsManager&&) = delete;
  // In the write-on-release mode writes the value, logging the outcome; never fails its owner.
  ~PrefsManager();

  // Without cached reads the file is read first; a failed read keeps the value in memory.
  std::expected<float, PrefsError> get_fps_limit();
  std::expected<SharedFlag, PrefsError> get_gpu_diff();
  // A failed write-through keeps the new value in memory.
  std::expected<void, PrefsError> set_fps_limit(float fps_limit);
  std::expected<void, PrefsError> set_gpu_diff(SharedFlag gpu_diff);

  const Prefs& current() const { return current_; }
  const tessa_prefs::ProjectPrefs& project() const { return project_; }

 private:
  PrefsManager(tessa_prefs::ProjectPrefs project, Prefs current, std::optional<std::string> file_name,
               bool cached_reads, WriteMode write_mode, PrefsFormat format)
      : project_(std::move(project)),
        current_(std::move(current)),
        file_name_(std::move(file_name)),
        cached_reads_(cached_reads),
        write_mode_(write_mode),
        format_(format) {}

  std::expected<void, PrefsError> reload();
  std::expected<void, PrefsError> write() const;
  std::expected<void, PrefsError> changed();

  tessa_prefs::ProjectPrefs project_;
  Prefs current_;
  std::optional<std::string> file_name_;  // none: the default path
  bool cached_reads_;
  WriteMode write_mode_;
  PrefsFormat format_;
  bool released_ = false;  // moved from
};

// One-shot operations on an application's file, each through a manager of its own in the Plist
// format with cached reads.
std::expected<bool, PrefsError> get_gpu_diff(std::string_view qualifier, std::string_view organization,
                                             std::string_view application);
// Writes both keys; "fps_limit" keeps the value read.
std::expected<void, PrefsError> set_gpu_diff(std::string_view qualifier, std::string_view organization,
                                             std::string_view application, bool gpu_diff);
// Writes 60.0, then true: two writes, the first failure returned.
std::expected<void, PrefsError> reset_defaults(std::string_view qualifier, std::string_view organization,
                                               std::string_view application);

}  // namespace sorvik_services_server::prefs

// The localisation module's process-wide state: the active strings bundle, the once-computed
// preferred localisation and English table, the settings in the user defaults and the private
// folder of the generated tables. The free functions of qx_localized_string.h and qx_l10n.h act on
// the shared module; tests make their own from a configuration and install it with replaceShared.
// Lookups may come from any thread; set-up and settings from the main thread (or the developer
// service's thread).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/libs/L10n/Foundation/strings_file.h"
#include "framework/Foundation/qx_log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace app::libs::l10n {

using framework::foundation::QXLogLevel;

// Which edition's entries are tried before the plain key.
enum class Edition { Other, Drennor, Vexa };

// Receives every line of the module: level, the source file and line, the finished message.
using L10nLogSink = std::function<void(QXLogLevel, std::string_view file, int line, std::string_view message)>;

struct L10nConfig {
  // Holds "<code>.lproj/Localizable.strings" for each localisation.
  std::filesystem::path resources;
  std::string bundle_identifier;
  // Asked once, at the first lookup (the edition predicates schedule work on the main queue).
  std::function<Edition()> edition;
  // Language codes, most wanted first.
  std::vector<std::string> language_preferences;
  std::shared_ptr<platform::foundation::UserDefaults> defaults;
  platform::foundation::NotificationCenter* notifications = nullptr;
  // $XDG_RUNTIME_DIR; when empty a private folder is made under temporary_folder.
  std::filesystem::path runtime_folder;
  std::filesystem::path temporary_folder;
  L10nLogSink log;
};

// The configuration of this process: the resources folder's l10n (sorvik_utils/fs/resources.h), the main
// bundle's identifier and edition, LANGUAGE (a ":" list), LC_ALL, LC_MESSAGES and LANG cut at "_",
// "." and "@", the standard user defaults and notification center, and lines into the engine's log.
L10nConfig process_l10n_config();

// "de" from "de_AT.UTF-8@euro"; "en" for "C" and "POSIX".
std::string language_code_of(std::string_view locale);

struct StringsBundle {
  std::filesystem::path path;
  StringsTable table;
};

class L10nModule {
 public:
  explicit L10nModule(L10nConfig config);

  // The shared module, made from process_l10n_config() at the first call.
  static L10nModule& shared();
  // Installs `module` as the shared one (none: the process's again at the next call) and hands
  // back the one it replaces. For tests; not while another thread looks up.
  static std::shared_ptr<L10nModule> replaceShared(std::shared_ptr<L10nModule> module);

  const L10nConfig& config() const { return config_; }
  platform::foundation::UserDefaults& defaults() const { return *config_.defaults; }
  void log(QXLogLevel level, std::string_view file, int line, std::string_view message) const;

  Edition edition();
  const std::string& preferredLocalization();
  const std::optional<StringsTable>& englishStrings();
  std::string currentLanguageCode() const;
  // Whether the interface language (the first preference) begins with "en"; logged once as
  // "languageCode: <code>".
  bool englishInterface();
  std::filesystem::path stringsFilePathForLanguage(std::string_view code) const;

  // The custom bundle when one is active, else none (the main bundle).
  std::shared_ptr<const StringsBundle> customBundle() const;
  void setCustomBundle(std::shared_ptr<const StringsBundle> bundle);
  // The active bundle's text for `key`, or none.
  std::optional<std::string> query(std::string_view key);

  // The folder of the generated bundle and tables: "<runtime>/<bundle id>" of mode 0700 owned by
  // this user (made when missing), else a folder made once with mkdtemp; none after an Error line.
  std::optional<std::filesystem::path> privateFolder();

 private:
  const StringsTable& mainTable();

  L10nConfig config_;
  std::once_flag edition_once_, preferred_once_, english_once_, main_once_, interface_once_;
  bool english_interface_ = false;
  Edition edition_ = Edition::Other;
  std::string preferred_;
  std::optional<StringsTable> english_;
  StringsTable main_table_;
  mutable std::mutex lock_;
  std::shared_ptr<const StringsBundle> custom_;
  std::optional<std::filesystem::path> made_folder_;
};

}  // namespace app::libs::l10n

/*
 * Finds localised text by key and holds the state this needs. Most values are computed from the
 * configuration at first use, each under its own once_flag, and then stay fixed for the module's
 * life. A lookup reads the custom bundle when one is set, else the table of the preferred
 * localisation. The custom bundle and the generated folder's path can change later and are guarded
 * by lock_. The shared instance has a separate mutex.
 */
#include "app/libs/L10n/Foundation/l10n_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "framework/Foundation/qx_identity.h"
#include "platform/foundation/bundle.h"
#include "sorvik_utils/fs/resources.h"

namespace app::libs::l10n {
namespace {

namespace fs = std::filesystem;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Order is priority: the LANGUAGE entries come first, then the three locale variables, and
// duplicates stay. LANGUAGE "de:fr" with LANG "en_GB.UTF-8" gives de, fr, en when the other two
// are unset.
std::vector<std::string> environment_languages() {
  std::vector<std::string> out;
  auto add = [&](std::string_view locale) {
    if (locale.empty()) return;
    const std::string code = language_code_of(locale);
    if (!code.empty()) out.push_back(code);
  };
  const std::string language_list = environment("LANGUAGE");
  for (std::string_view rest = language_list; !rest.empty();) {
    const auto colon = rest.find(':');
    // Without a colon the substring runs to the end and the loop then stops. An empty entry, as in
    // "de::fr", is dropped by add.
    add(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) add(environment(name));
  return out;
}

// A static inside a function is built at its first use, so the slot is ready even for a caller
// that runs during static initialisation. Access it with shared_lock() held.
std::shared_ptr<L10nModule>& shared_slot() {
  static std::shared_ptr<L10nModule> slot;
  return slot;
}
std::mutex& shared_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string language_code_of(std::string_view locale) {
  const auto cut = locale.find_first_of("_.@");
  std::string code(locale.substr(0, cut));
  // The cut comes first, so "C.UTF-8" also becomes "en". A hyphen is no cut: "fr-CA" stays whole.
  if (code == "C" || code == "POSIX") return "en";
  return code;
}

L10nConfig process_l10n_config() {
  L10nConfig config;
  config.resources = sorvik_utils::fs::resources_folder() / "l10n";
  if (const auto* bundle = platform::foundation::Bundle::mainBundle()) config.bundle_identifier = bundle->bundleIdentifier();
  config.edition = [] {
    if (framework::foundation::TessaronDrennor()) return Edition::Drennor;
    if (framework::foundation::VexaDisplay()) return Edition::Vexa;
    return Edition::Other;
  };
  config.language_preferences = environment_languages();
  config.defaults = platform::foundation::standardUserDefaults();
  config.notifications = &platform::foundation::NotificationCenter::defaultCenter();
  config.runtime_folder = environment("XDG_RUNTIME_DIR");
  const std::string tmp = environment("TMPDIR");
  config.temporary_folder = tmp.empty() ? "/tmp" : tmp;
  config.log = [](QXLogLevel level, std::string_view file, int line, std::string_view message) {
    // A string_view need not end in a null character, which the C-style log call needs, so both
    // texts are copied.
    const std::string file_text(file), message_text(message);
    __QXLogPreFormatted(framework::foundation::level_number(level), file_text.c_str(), line, message_text.c_str());
  };
  return config;
}

L10nModule::L10nModule(L10nConfig config) : config_(std::move(config)) {
  // defaults() dereferences this pointer without a check, so it must not stay null. The in-memory
  // replacement keeps settings for the life of the module.
  if (!config_.defaults) config_.defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
}

L10nModule& L10nModule::shared() {
  std::lock_guard guard(shared_lock());
  auto& slot = shared_slot();
  // Runs with the mutex held, so process_l10n_config() must not call shared(), which would lock it
  // again. The returned reference outlives the guard and is valid while somebody still owns the
  // module.
  if (!slot) slot = std::make_shared<L10nModule>(process_l10n_config());
  return *slot;
}

std::shared_ptr<L10nModule> L10nModule::replaceShared(std::shared_ptr<L10nModule> module) {
  std::lock_guard guard(shared_lock());
  return std::exchange(shared_slot(), std::move(module));
}

void L10nModule::log(QXLogLevel level, std::string_view file, int line, std::string_view message) const {
  if (config_.log) config_.log(level, file, line, message);
}

Edition L10nModule::edition() {
  std::call_once(edition_once_, [this] { edition_ = config_.edition ? config_.edition() : Edition::Other; });
  return edition_;
}

fs::path L10nModule::stringsFilePathForLanguage(std::string_view code) const {
  return config_.resources / fmt::format("{}.lproj", code) / "Localizable.strings";
}

const std::string& L10nModule::preferredLocalization() {
  std::call_once(preferred_once_, [this] {
    // Takes the first preference whose strings file exists, by exact folder name. With {"fr-CA",
    // "de"} and folders for fr and de the result is "de"; "fr-CA" is not shortened to "fr". The
    // error_code form makes a path that cannot be examined count as absent instead of throwing.
    preferred_ = "en";
    for (const auto& code : config_.language_preferences) {
      std::error_code error;
      if (!code.empty() && fs::is_regular_file(stringsFilePathForLanguage(code), error)) {
        preferred_ = code;
        break;
      }
    }
  });
  return preferred_;
}

const std::optional<StringsTable>& L10nModule::englishStrings() {
  std::call_once(english_once_, [this] { 
    if (auto table = read_strings_file(stringsFilePathForLanguage("en"))) english_ = std::move(*table);
   });
  return english_;
}

// Unlike preferredLocalization(), this does not ask whether a strings file exists, so the two can
// differ.
std::string L10nModule::currentLanguageCode() const {
  return config_.language_preferences.empty() ? "en" : config_.language_preferences.front();
}

bool L10nModule::englishInterface() {
  std::call_once(interface_once_, [this] {
    const std::string code = currentLanguageCode();
    // The sink runs inside call_once and must not call englishInterface(), which would wait on
    // itself.
    log(QXLogLevel::Info, __FILE_NAME__, __LINE__, fmt::format("languageCode: {}", code));
    english_interface_ = code.starts_with("en");
  });
  return english_interface_;
}

const StringsTable& L10nModule::mainTable() {
  std::call_once(main_once_, [this] {
    // An unreadable file gives an empty table, so lookups find nothing and the read is not tried
    // again.
    main_table_ = read_strings_file(stringsFilePathForLanguage(preferredLocalization())).value_or(StringsTable{});
  });
  return main_table_;
}

std::shared_ptr<const StringsBundle> L10nModule::customBundle() const {
  std::lock_guard guard(lock_);
  // The copy made under the lock keeps the bundle alive for the caller even if setCustomBundle()
  // replaces it a moment later.
  return custom_;
}

void L10nModule::setCustomBundle(std::shared_ptr<const StringsBundle> bundle) {
  std::lock_guard guard(lock_);
  custom_ = std::move(bundle);
}

std::optional<std::string> L10nModule::query(std::string_view key) {
  const auto custom = customBundle();
  // The reference stays valid because the local pointer holds the bundle. A key the custom bundle
  // lacks is not looked up in the main table.
  const StringsTable& table = custom ? custom->table : mainTable();
  const auto found = table.find(key);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::optional<fs::path> L10nModule::privateFolder() {
  const auto refuse = [this](const fs::path& folder, std::string_view why) -> std::optional<fs::path> {
    log(QXLogLevel::Error, __FILE_NAME__, __LINE__, fmt::format("Refusing the private folder {}: {}", folder.string(), why));
    return std::nullopt;
  };
  if (!platform::foundation::is_valid_defaults_domain(config_.bundle_identifier)) {
    return refuse(config_.bundle_identifier, "the bundle identifier cannot name a folder");
  }
  if (config_.runtime_folder.empty() || !config_.runtime_folder.is_absolute()) {
    std::lock_guard guard(lock_);
    // The lock covers both the check and the creation, so two threads cannot make two folders.
    // mkdtemp writes the chosen name into the pattern, which therefore has to be a writable
    // string.
    if (made_folder_) return made_folder_;
    std::string pattern = (config_.temporary_folder / (config_.bundle_identifier + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return refuse(pattern, std::strerror(errno));
    made_folder_ = fs::path(pattern);
    return made_folder_;
  }
  const fs::path folder = config_.runtime_folder / config_.bundle_identifier;
  // An existing folder is accepted here because the checks below decide whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return refuse(folder, std::strerror(errno));
  struct stat status {};
  // lstat looks at the entry itself, so a symbolic link is refused as not a folder even when it
  // points to one.
  if (::lstat(folder.c_str(), &status) != 0) return refuse(folder, std::strerror(errno));
  if (!S_ISDIR(status.st_mode)) return refuse(folder, "not a folder");
  if (status.st_uid != ::geteuid()) return refuse(folder, "owned by another user");
  // The mask picks the group and other bits: 0700 gives 0 and passes, 0750 leaves 050 and is
  // refused.
  if ((status.st_mode & 077) != 0) return refuse(folder, "open to other users");
  return folder;
}

}  // namespace app::libs::l10n

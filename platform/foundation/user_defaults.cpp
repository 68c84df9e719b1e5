/*
 * Holds settings in a dictionary behind a lock and passes the whole of it to store() after a
 * change; the file-backed kind encodes it and writes its file. Opening goes from identifier to
 * path in locate(), then from bytes to dictionary in load(), which refuses a damaged file or moves
 * it aside. The typed reads convert the copy that objectForKey() returns. standardUserDefaults()
 * opens the program's own defaults once, falls back to memory, and leaves any damage in g_damage
 * for takeStandardUserDefaultsDamage().
 */
#include "platform/foundation/user_defaults.h"

#include <fstream>
#include <mutex>
#include <utility>

#include "platform/foundation/bundle.h"
#include "platform/foundation/internal/plist_tree.h"
#include "sorvik_utils/fs/abandoned.h"
#include "sorvik_utils/fs/aside.h"
#include "sorvik_utils/log.h"
#include "tessa_prefs/project_prefs.h"
#include "tessa_sysinfo/dirs.h"

namespace platform::foundation {

namespace {

constexpr std::string_view kTarget = "platform::foundation::user_defaults";

// Linux keeps at most 15 characters there, so a longer program name gives a shortened one. If
// nothing can be read the name is empty, which locate() refuses.
std::string program_name() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

// A missing key and a value with no reading as a bool both give false; a caller that must tell
// them apart has to use objectForKey().
bool UserDefaults::boolForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value && bool_value(*value).value_or(false);
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? integer_value(*value).value_or(0) : 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? double_value(*value).value_or(0.0) : 0.0;
}

// Does not convert, unlike the numeric reads: an integer 3 gives none, not "3".
std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (const std::string* text = value->get<std::string>()) return *text;
  return std::nullopt;
}

std::optional<PlistDictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (const PlistDictionary* dict = value->get<PlistDictionary>()) return *dict;
  return std::nullopt;
}

std::optional<PlistArray> UserDefaults::arrayForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (const PlistArray* array = value->get<PlistArray>()) return *array;
  return std::nullopt;
}

// A leading dot rules out ".." as well as hidden files, and a NUL would cut the name short where
// the path is passed on as a C string.
bool is_valid_defaults_domain(std::string_view identifier) {
  return !identifier.empty() && identifier.front() != '.' && identifier.find('/') == std::string_view::npos &&
         identifier.find('\0') == std::string_view::npos;
}

std::expected<std::filesystem::path, std::string> PlistUserDefaults::locate(std::string_view bundleIdentifier) {
  // The identifier becomes a file name: one that could reach outside the folder is refused.
  if (!is_valid_defaults_domain(bundleIdentifier)) {
    return std::unexpected("\"" + std::string(bundleIdentifier) + "\" is not a bundle identifier");
  }
  auto folder = tessa_sysinfo::dirs::config_dir();
  if (!folder) return std::unexpected(std::string("the preferences folder is not known"));
  // Appended as text, because replace_extension() would turn com.example.app into
  // com.example.plist.
  return *folder / (std::string(bundleIdentifier) + ".plist");
}

std::expected<std::shared_ptr<PlistUserDefaults>, std::string> PlistUserDefaults::open(std::string_view bundleIdentifier) {
  auto path = locate(bundleIdentifier);
  if (!path) return std::unexpected(path.error());
  return load(std::move(*path), nullptr);
}

std::expected<std::shared_ptr<PlistUserDefaults>, std::string> PlistUserDefaults::openKeepingDamageAside(
    std::string_view bundleIdentifier, std::optional<UserDefaultsDamage>& damage) {
  auto path = locate(bundleIdentifier);
  if (!path) return std::unexpected(path.error());
  return load(std::move(*path), &damage);
}

std::expected<std::shared_ptr<PlistUserDefaults>, std::string> PlistUserDefaults::openFile(std::filesystem::path path) {
  return load(std::move(path), nullptr);
}

std::expected<std::shared_ptr<PlistUserDefaults>, std::string> PlistUserDefaults::load(
    std::filesystem::path path, std::optional<UserDefaultsDamage>* damage) {
  sorvik_utils::fs::remove_abandoned_temp_files(path);
  auto bytes = tessa_prefs::load_bytes(path);
  // Returned even when damage may be set aside: the contents are unknown here and may be intact,
  // so the file stays put. A missing file must not end here, since a first run starts with empty
  // defaults.
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error().message());
  auto values = internal::dictionary_from_bytes(*bytes);
  if (!values) {
    if (damage == nullptr) return std::unexpected(path.string() + ": " + values.error());
    // Kept for the user to look at; a fresh file takes its place at the first change.
    auto aside = sorvik_utils::fs::move_aside(path);
    // The outer result fails when the move fails; the inner one is empty when there was nothing to
    // move. Starting empty after a failed move would let the first change overwrite the damaged
    // file, so this is an error.
    if (!aside || !*aside) {
      return std::unexpected(path.string() + ": " + values.error() + ", and it could not be moved aside: " +
                             (aside ? std::string("it is gone") : aside.error().message()));
    }
    sorvik_utils::log::error(kTarget, "The user defaults in {} could not be read ({}): kept them aside as {}, starting afresh",
                             path.string(), values.error(), (*aside)->string());
    *damage = UserDefaultsDamage{path, **aside, values.error()};
    // Has to follow the uses of values.error() above, since assigning a value destroys the error.
    values = PlistDictionary{};
  }
  // Uses new because the constructor is private, out of reach of std::make_shared.
  return std::shared_ptr<PlistUserDefaults>(new PlistUserDefaults(std::move(path), std::move(*values)));
}

// Returns a copy made under the lock, as a reference could dangle once another thread changes the
// key.
std::optional<PlistValue> DictionaryUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard guard(lock_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void DictionaryUserDefaults::setObject(PlistValue value, std::string_view key) {
  std::lock_guard guard(lock_);
  values_.insert_or_assign(std::string(key), std::move(value));
  // Stored while still locked, so that writes happen in the order of the changes and an older
  // dictionary cannot replace a newer one. If it fails, the value stays in memory and
  // synchronize() tries again.
  stored_ = store(values_);
}

void DictionaryUserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard guard(lock_);
  auto found = values_.find(key);
  if (found == values_.end()) return;
  values_.erase(found);
  stored_ = store(values_);
}

PlistDictionary DictionaryUserDefaults::dictionaryRepresentation() const {
  std::lock_guard guard(lock_);
  return values_;
}

bool DictionaryUserDefaults::synchronize() {
  std::lock_guard guard(lock_);
  if (!stored_) stored_ = store(values_);
  return stored_;
}

// Runs with lock_ held, and that mutex is not recursive, so calling objectForKey() or another
// locking method from here would deadlock. Encoding comes first, so a failure there leaves the
// file as it was.
bool PlistUserDefaults::store(const PlistDictionary& values) {
  auto bytes = internal::to_binary(values);
  if (!bytes) {
    sorvik_utils::log::error(kTarget, "Failed to encode the user defaults of {}: {}", path_.string(), bytes.error());
    return false;
  }
  auto written = tessa_prefs::store_bytes(path_, *bytes);
  if (!written) {
    sorvik_utils::log::error(kTarget, "Failed to write the user defaults to {}: {}", path_.string(),
                             tessa_prefs::PrefsError{tessa_prefs::Io{written.error()}}.message());
    return false;
  }
  return true;
}

namespace {

std::mutex g_damage_lock;
std::optional<UserDefaultsDamage> g_damage;  // under g_damage_lock

}  // namespace

std::shared_ptr<UserDefaults> standardUserDefaults() {
  // Initialized once, with concurrent first callers waiting for it; a later change of
  // XDG_CONFIG_HOME does not affect the result.
  static const std::shared_ptr<UserDefaults> standard = []() -> std::shared_ptr<UserDefaults> {
    const Bundle* bundle = Bundle::mainBundle();
    const std::string domain = bundle != nullptr ? bundle->bundleIdentifier() : program_name();
    std::optional<UserDefaultsDamage> damage;
    auto opened = PlistUserDefaults::openKeepingDamageAside(domain, damage);
    if (damage) {
      std::lock_guard held(g_damage_lock);
      g_damage = std::move(damage);
    }
    if (opened) return *opened;
    sorvik_utils::log::error(kTarget, "User defaults kept in memory only: {}", opened.error());
    return std::make_shared<InMemoryUserDefaults>();
  }();
  return standard;
}

std::optional<UserDefaultsDamage> takeStandardUserDefaultsDamage() {
  std::lock_guard held(g_damage_lock);
  // Moving out alone would leave g_damage engaged, and the next call would return an emptied
  // notice. The result is also none before standardUserDefaults() has run.
  return std::exchange(g_damage, std::nullopt);
}

}  // namespace platform::foundation

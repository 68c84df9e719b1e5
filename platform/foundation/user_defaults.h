// User defaults: one program's settings as property-list values by key. The file-backed kind
// keeps them in "<bundle identifier>.plist" in the user's preferences folder ($XDG_CONFIG_HOME),
// written in binary form through the whole-file replace of the preference files after every
// change, so a value survives the program; the in-memory kind serves tests. Every method is safe
// from any thread; each change is whole before another thread sees it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/property_list.h"

namespace platform::foundation {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  virtual std::optional<PlistValue> objectForKey(std::string_view key) const = 0;
  virtual void setObject(PlistValue value, std::string_view key) = 0;
  virtual void removeObjectForKey(std::string_view key) = 0;
  virtual PlistDictionary dictionaryRepresentation() const = 0;
  // Whether every change so far is stored.
  virtual bool synchronize() = 0;

  // Typed reads: false, 0, 0.0 or none when the key is missing or holds no such value.
  bool boolForKey(std::string_view key) const;
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<PlistDictionary> dictionaryForKey(std::string_view key) const;
  std::optional<PlistArray> arrayForKey(std::string_view key) const;

  void setBool(bool value, std::string_view key) { setObject(PlistValue(value), key); }
  void setInteger(std::int64_t value, std::string_view key) { setObject(PlistValue(value), key); }
  void setDouble(double value, std::string_view key) { setObject(PlistValue(value), key); }
};

// A defaults file whose bytes were no property-list dictionary: it was moved aside to `keptAt`
// and the defaults started empty, so that settings made from then on are stored again.
struct UserDefaultsDamage {
  std::filesystem::path file;
  std::filesystem::path keptAt;
  std::string reason;
};

// The defaults of the main bundle's identifier (the program's name when it has no bundle); made
// at the first call. A damaged file is kept aside (see UserDefaultsDamage); one that cannot be read
// at all, or no preferences folder, keeps them in memory only, after one Error line.
std::shared_ptr<UserDefaults> standardUserDefaults();

// The damage standardUserDefaults() found, for the one notice a user gets of it: given once, then
// none.
std::optional<UserDefaultsDamage> takeStandardUserDefaultsDamage();

// Whether `identifier` can name a defaults file: not empty, no "/" and no NUL, not starting with ".".
bool is_valid_defaults_domain(std::string_view identifier);

// The values behind a lock, handed to `store` after every change; both kinds below are one.
class DictionaryUserDefaults : public UserDefaults {
 public:
  std::optional<PlistValue> objectForKey(std::string_view key) const override;
  void setObject(PlistValue value, std::string_view key) override;
  void removeObjectForKey(std::string_view key) override;
  PlistDictionary dictionaryRepresentation() const override;
  // Stores again after a failed store.
  bool synchronize() override;

 protected:
  explicit DictionaryUserDefaults(PlistDictionary values) : values_(std::move(values)) {}
  // Called under the lock with the values after a change; whether they are stored.
  virtual bool store(const PlistDictionary& values) = 0;

 private:
  mutable std::mutex lock_;
  PlistDictionary values_;
  bool stored_ = true;
};

class PlistUserDefaults final : public DictionaryUserDefaults {
 public:
  // The defaults of `bundleIdentifier`; fails with a sentence when the identifier cannot name a
  // file, the preferences folder is unknown, or the file exists but cannot be read as a dictionary.
  static std::expected<std::shared_ptr<PlistUserDefaults>, std::string> open(std::string_view bundleIdentifier);
  // The same over an explicit file.
  static std::expected<std::shared_ptr<PlistUserDefaults>, std::string> openFile(std::filesystem::path path);
  // Like open(), but a file that reads and is no dictionary is moved aside and the defaults start
  // empty, with `damage` saying so; a file that cannot be read stays an error, left as it is.
  static std::expected<std::shared_ptr<PlistUserDefaults>, std::string> openKeepingDamageAside(
      std::string_view bundleIdentifier, std::optional<UserDefaultsDamage>& damage);

  const std::filesystem::path& path() const { return path_; }

 private:
  PlistUserDefaults(std::filesystem::path path, PlistDictionary values)
      : DictionaryUserDefaults(std::move(values)), path_(std::move(path)) {}
  bool store(const PlistDictionary& values) override;
  static std::expected<std::filesystem::path, std::string> locate(std::string_view bundleIdentifier);
  // With `damage`, a damaged file is kept aside instead of refused.
  static std::expected<std::shared_ptr<PlistUserDefaults>, std::string> load(std::filesystem::path path,
                                                                            std::optional<UserDefaultsDamage>* damage);

  std::filesystem::path path_;
};

class InMemoryUserDefaults final : public DictionaryUserDefaults {
 public:
  explicit InMemoryUserDefaults(PlistDictionary values = {}) : DictionaryUserDefaults(std::move(values)) {}

 private:
  bool store(const PlistDictionary&) override { return true; }
};

}  // namespace platform::foundation

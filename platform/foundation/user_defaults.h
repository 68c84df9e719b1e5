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

// The defaults of the main bundle's identifier (the program's name when it has no bundle); made
// at the first call. Without a preferences folder they are kept in memory only, after one Error line.
std::shared_ptr<UserDefaults> standardUserDefaults();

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

  const std::filesystem::path& path() const { return path_; }

 private:
  PlistUserDefaults(std::filesystem::path path, PlistDictionary values)
      : DictionaryUserDefaults(std::move(values)), path_(std::move(path)) {}
  bool store(const PlistDictionary& values) override;

  std::filesystem::path path_;
};

class InMemoryUserDefaults final : public DictionaryUserDefaults {
 public:
  explicit InMemoryUserDefaults(PlistDictionary values = {}) : DictionaryUserDefaults(std::move(values)) {}

 private:
  bool store(const PlistDictionary&) override { return true; }
};

}  // namespace platform::foundation

/*
 * Switches the localisation module to another strings table and keeps the developer settings that
 * choose one. The settings are stored in the module's user defaults; QXL10nSetUp reads them back
 * and applies them through QXL10nUseCustomStringsFile, which copies a table into the private
 * folder, parses it and hands it to the shared L10nModule. The test modes first generate a table,
 * then take the same path. Storing a test-mode flag changes no text by itself; the flag is applied
 * when QXL10nSetUp runs with `enabled` true.
 */
#include "app/libs/L10n/Foundation/qx_l10n.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/libs/L10n/Foundation/l10n_module.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "framework/Foundation/qx_assertion_text.h"
#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/fs/temp_file.h"

namespace app::libs::l10n {
namespace {

namespace fs = std::filesystem;

L10nModule& module() { return L10nModule::shared(); }

void info(int line, std::string_view message) { module().log(QXLogLevel::Info, __FILE_NAME__, line, message); }
void error(int line, std::string_view message) { module().log(QXLogLevel::Error, __FILE_NAME__, line, message); }

// The object layer's assertion line; the caller goes on.
void assertion(int line, std::string_view condition, std::string_view method, std::string_view message) {
  error(line, framework::foundation::QXAssertionText(condition, method, __FILE_NAME__, line, message));
}

std::string url_text(const fs::path& path) { return "file://" + path.string(); }

// The error_code overload keeps a missing or unreachable path from throwing: it gives false, as
// does a directory.
bool is_file_there(const fs::path& path) {
  std::error_code failure;
  return fs::is_regular_file(path, failure);
}

// None and false differ: none removes the key, false stores a value under it.
// QXL10nToggleFastAnimations depends on that difference.
void store(std::string_view key, std::optional<bool> value) {
  auto& defaults = module().defaults();
  if (value) {
    defaults.setBool(*value, key);
  } else {
    defaults.removeObjectForKey(key);
  }
  defaults.synchronize();
}

// A generated table written into the private folder as `name`; none after an Error line.
std::optional<fs::path> write_generated(std::string_view name, const StringsTable& table) {
  const auto folder = module().privateFolder();
  if (!folder) return std::nullopt;
  const fs::path target = *folder / name;
  if (!sorvik_utils::fs::write_atomically(target, write_strings_text(table))) {
    error(__LINE__, fmt::format("writeToURL failed with {}", url_text(target)));
    return std::nullopt;
  }
  return target;
}

// Generates a table with `make` from the active file and makes it the custom bundle. A failure in
// either step is only logged, under the generated file's name when there is one.
void apply_test_mode(std::string_view banner, std::optional<fs::path> (*make)(const fs::path&)) {
  info(__LINE__, "!!!!!");
  info(__LINE__, banner);
  info(__LINE__, "!!!!!");
  const fs::path active = QXL10nActiveStringsFileURL();
  info(__LINE__, fmt::format("QXL10nActiveStringsFileURL: {}", url_text(active)));
  const auto made = make(active);
  if (!made || !QXL10nUseCustomStringsFile(made)) {
    error(__LINE__, fmt::format("QXL10nUseCustomStringsFile failed: {}", made ? made->string() : active.string()));
  }
}

}  // namespace

void QXL10nSetUp(bool enabled) {
  if (!enabled) return;
  info(__LINE__, "L10n dynamic localization enabled");
  if (const auto path = QXL10nDevStringsPathIfPresent(); path && !QXL10nUseCustomStringsFile(path)) {
    error(__LINE__, "QXL10nUseCustomStringsFile failed");
  }
  if (QXL10nDoubleLengthEnabled()) apply_test_mode("!!!!! l10n Double Length Enabled !!!!", __makeDoubleLengthStringsFromFile);
  // Both modes start from QXL10nActiveStringsFileURL, which does not name the generated bundle.
  // With both on, the placeholder table is therefore built from the undoubled texts and, being
  // applied last, replaces the double-length one.
  if (QXL10nXxxEnabled()) apply_test_mode("!!!!! l10n Xxx Enabled !!!!", __makeXxxStringsFromFile);
  info(__LINE__, fmt::format("activeL10nFile: {}", url_text(QXL10nActiveStringsFileURL())));
}

bool QXL10nUseCustomStringsFile(const std::optional<fs::path>& path) {
  if (!path) {
    assertion(__LINE__, "fileToPath", "QXL10nUseCustomStringsFile", "fileToPath is nil");
    return false;
  }
  if (!is_file_there(*path)) {
    error(__LINE__, fmt::format("String file doesnt exist at path: {}", path->string()));
    return false;
  }
  const auto folder = module().privateFolder();
  if (!folder) return false;
  // The private folder is this user's alone, so nothing here can be a link planted by another.
  const fs::path bundle = *folder / "L10n.bundle";
  std::error_code failure;
  // symlink_status looks at the entry itself, so a dangling link also counts as existing;
  // remove_all deletes a link without following it. Clearing first keeps files of an earlier
  // bundle out of the new one.
  if (fs::exists(fs::symlink_status(bundle, failure))) {
    fs::remove_all(bundle, failure);
    if (failure) {
      error(__LINE__, fmt::format("failed to remove: {}", bundle.string()));
      return false;
    }
  }
  const fs::path resources = bundle / "Contents" / "Resources";
  fs::create_directories(resources, failure);
  if (failure) {
    error(__LINE__, fmt::format("Failed to create dir {}", resources.string()));
    return false;
  }
  const fs::path copy = resources / "Localizable.strings";
  auto bytes = sorvik_utils::fs::read_file(*path);
  std::expected<void, std::error_code> written =
      bytes ? sorvik_utils::fs::write_atomically(copy, *bytes) : std::unexpected(bytes.error());
  if (!written) {
    error(__LINE__, fmt::format("Failed to copy string file err: {}", written.error().message()));
    return false;
  }
  // Parsed from the bytes already in memory, so the table matches the copy just written even if
  // the source file changes meanwhile.
  auto table = read_strings_data({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (!table) {
    error(__LINE__, fmt::format("Failed to load bundle at {}", bundle.string()));
    return false;
  }
  // Reached only when each step has succeeded: after a failure the module has not been given a new
  // bundle, though the folder on disk may already be cleared or replaced.
  module().setCustomBundle(std::make_shared<const StringsBundle>(StringsBundle{bundle, std::move(*table)}));
  return true;
}

// Names the source table, not the bundle in use: after a test mode is applied this is still the
// development file or the language's own table.
fs::path QXL10nActiveStringsFileURL() {
  if (auto path = QXL10nDevStringsPathIfPresent()) return *path;
  return module().stringsFilePathForLanguage(module().preferredLocalization());
}

std::optional<fs::path> QXL10nDevStringsPathIfPresent() {
  const auto path = module().defaults().stringForKey(kQXL10nDevStringsPathKey);
  // A setting whose file is gone is treated as unset but not removed, so it counts again once the
  // file is back.
  if (!path || !is_file_there(*path)) return std::nullopt;
  return fs::path(*path);
}

bool QXL10nSetDevStringsPath(const std::optional<fs::path>& path) {
  auto& defaults = module().defaults();
  if (!path) {
    info(__LINE__, "Resetting QXL10n");
    defaults.removeObjectForKey(kQXL10nDevStringsPathKey);
    defaults.synchronize();
    return true;
  }
  if (!is_file_there(*path)) {
    error(__LINE__, fmt::format("String file doesnt exist at path: {}", path->string()));
    return false;
  }
  if (!QXL10nUseCustomStringsFile(path)) {
    error(__LINE__, fmt::format("QXL10nUseCustomStringsFile failed: {}", path->string()));
    return false;
  }
  // Saved only after the bundle was accepted, so a file that does not parse is not stored here.
  defaults.setObject(path->string(), kQXL10nDevStringsPathKey);
  defaults.synchronize();
  info(__LINE__, fmt::format("L10n pointing to: {}", path->string()));
  return true;
}

// A language is selected by storing its table as the development strings file, which then wins
// over the preferred localisation in QXL10nActiveStringsFileURL.
void QXL10nSelectLanguage(std::string_view code) { QXL10nSetDevStringsPath(QXL10nStringsFilePathForLanguage(code)); }

void QXL10nSetDoubleLengthEnabled(bool enabled) {
  store(kQXL10nDoubleLengthKey, enabled);
  info(__LINE__, fmt::format("{:d}", enabled ? 1 : 0));
}

bool QXL10nDoubleLengthEnabled() { return module().defaults().boolForKey(kQXL10nDoubleLengthKey); }

void QXL10nSetXxxEnabled(bool enabled) {
  store(kQXL10nXxxKey, enabled);
  info(__LINE__, fmt::format("{:d}", enabled ? 1 : 0));
}

bool QXL10nXxxEnabled() { return module().defaults().boolForKey(kQXL10nXxxKey); }

void QXL10nReset() {
  info(__LINE__, "Resetting QXL10n");
  store(kQXL10nDevStringsPathKey, std::nullopt);
  store(kQXL10nDoubleLengthKey, false);
  store(kQXL10nXxxKey, false);
}

void QXL10nResetAllUserDefaults() {
  auto& defaults = module().defaults();
  for (const auto& [key, value] : defaults.dictionaryRepresentation()) defaults.removeObjectForKey(key);
  defaults.synchronize();
  // Must follow the loop, which would otherwise remove this key with the rest.
  store(kIncludeL10nKey, true);
}

void QXL10nPostStateZeroReset() {
  if (auto* center = module().config().notifications) {
    center->postNotificationName(std::string(QXL10nDevelopmentStateZeroResetNotification));
  }
}

// Goes by the presence of the key, not its value: absent becomes true, and a stored value, even
// false, is removed.
void QXL10nToggleFastAnimations() {
  const bool present = module().defaults().objectForKey(kQXFastAnimationsKey).has_value();
  store(kQXFastAnimationsKey, present ? std::nullopt : std::optional<bool>(true));
}

fs::path QXL10nStringsFilePathForLanguage(std::string_view code) { return module().stringsFilePathForLanguage(code); }

std::optional<StringsTable> QXL10nStringsForLanguage(std::string_view code) {
  return QXL10nReadStringsFile(QXL10nStringsFilePathForLanguage(code));
}

std::optional<StringsTable> QXL10nReadStringsFile(const fs::path& path, std::string* error_out) {
  const auto fail = [&](std::string_view format, const std::string& why) -> std::optional<StringsTable> {
    error(__LINE__, fmt::format(fmt::runtime(format), why));
    if (error_out != nullptr) *error_out = why;
    return std::nullopt;
  };
  auto table = read_strings_file(path);
  if (!table) return fail(table.error().unreadable ? "failed to load data err: {}" : "failed to read data err: {}", table.error().reason);
  return std::move(*table);
}

bool QXL10nStringsFileExists(const fs::path& path) {
  if (is_file_there(path)) return true;
  error(__LINE__, fmt::format("String file doesnt exist at path: {}", path.string()));
  return false;
}

std::optional<fs::path> __makeDoubleLengthStringsFromFile(const fs::path& path) {
  const auto source = QXL10nReadStringsFile(path);
  if (!source) return std::nullopt;
  StringsTable doubled;
  for (const auto& [key, value] : *source) {
    std::string tail = value;
    // Dropping every "%" from the second half leaves no placeholder there, so no argument is put
    // in twice: "Open %@" becomes "Open %@Open @".
    std::erase(tail, '%');
    doubled.emplace(key, value + tail);
  }
  auto written = write_generated("double.strings", doubled);
  if (!written) return std::nullopt;
  const auto verified = QXL10nReadStringsFile(*written);
  // Reads the file back to check that writing and parsing kept the number of entries. A mismatch
  // is logged, and the file is still returned.
  if (!verified || verified->size() != source->size()) {
    assertion(__LINE__, "[verifiedDict count] == [srcDict count]", "__makeDoubleLengthStringsFromFile",
              "invalid double.strings file");
  }
  return written;
}

std::optional<fs::path> __makeXxxStringsFromFile(const fs::path& path) {
  const auto source = QXL10nReadStringsFile(path);
  if (!source) return std::nullopt;
  StringsTable placeholders;
  // A character that takes two UTF-16 units gives two X's. "Cancel" becomes six and "Open %@"
  // seven, with its placeholder gone; QXL10nApplyFormat accepts such a text, since it does not
  // require arguments to be used.
  for (const auto& [key, value] : *source) placeholders.emplace(key, std::string(utf16_length(value), 'X'));
  return write_generated("xxx.strings", placeholders);
}

std::optional<std::string> QXL10nValidateStrings() {
  info(__LINE__, "QXL10nValidateStrings");
  const auto& english = module().englishStrings();
  if (!english) {
    error(__LINE__, "Cannot load english .strings");
    return std::nullopt;
  }
  std::vector<std::string> codes;
  std::error_code failure;
  // If the folder cannot be opened, the error_code form yields an empty range, and the result is
  // an empty string, not none.
  for (const auto& entry : fs::directory_iterator(module().config().resources, failure)) {
    const fs::path name = entry.path().filename();
    if (name.extension() == ".lproj" && name.stem() != "en") codes.push_back(name.stem().string());
  }
  std::sort(codes.begin(), codes.end());
  std::string out;
  for (const auto& code : codes) {
    const auto table = read_strings_file(QXL10nStringsFilePathForLanguage(code));
    out += "\n|\n\n";
    for (const auto& [key, text] : *english) {
      // A table that could not be read counts as lacking each key, so the whole English table is
      // listed for that language.
      if (table && table->contains(key)) continue;
      const std::string escaped = QXL10nEscapeForStringsFile(text);
      out += fmt::format("//{}\n\"{}\" = \"{}\";\n\n", escaped, key, escaped);
    }
    out += "\n|\n";
  }
  return out;
}

}  // namespace app::libs::l10n

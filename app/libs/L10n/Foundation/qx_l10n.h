// Set-up and developer settings of the localisation module: the development strings file, the
// double-length and placeholder test modes, resets and the state-zero notification. The generated
// bundle and tables live in the module's private folder (l10n_module.h), written atomically. Main
// thread (or the developer service's thread); nothing here stops the program: failures are logged.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/libs/L10n/Foundation/strings_file.h"

namespace app::libs::l10n {

inline constexpr std::string_view kQXL10nDevStringsPathKey = "QXL10nDevStringsPath";
inline constexpr std::string_view kQXL10nDoubleLengthKey = "QXL10nDoubleLength";
inline constexpr std::string_view kQXL10nXxxKey = "QXL10nXxx";
inline constexpr std::string_view kIncludeL10nKey = "IncludeL10n";
inline constexpr std::string_view kQXFastAnimationsKey = "QXFastAnimations";
inline constexpr std::string_view QXL10nDevelopmentStateZeroResetNotification =
    "QXL10nDevelopmentStateZeroResetNotification";

// Does nothing when `enabled` is false; else applies the development file and the test modes.
void QXL10nSetUp(bool enabled);

// Makes a private copy of the table at `path` the active strings bundle.
bool QXL10nUseCustomStringsFile(const std::optional<std::filesystem::path>& path);
// The development strings file when set and present, else the main table of the preferred localisation.
std::filesystem::path QXL10nActiveStringsFileURL();
std::optional<std::filesystem::path> QXL10nDevStringsPathIfPresent();
// None removes the setting.
bool QXL10nSetDevStringsPath(const std::optional<std::filesystem::path>& path);
void QXL10nSelectLanguage(std::string_view code);

void QXL10nSetDoubleLengthEnabled(bool enabled);
bool QXL10nDoubleLengthEnabled();
void QXL10nSetXxxEnabled(bool enabled);
bool QXL10nXxxEnabled();

void QXL10nReset();
// Empties the program's user defaults, then sets "IncludeL10n" so the developer menu stays.
void QXL10nResetAllUserDefaults();
void QXL10nPostStateZeroReset();
void QXL10nToggleFastAnimations();

std::filesystem::path QXL10nStringsFilePathForLanguage(std::string_view code);
std::optional<StringsTable> QXL10nStringsForLanguage(std::string_view code);
// The table, or none with the sentence in `error` (when given) after an Error line.
std::optional<StringsTable> QXL10nReadStringsFile(const std::filesystem::path& path, std::string* error = nullptr);
bool QXL10nStringsFileExists(const std::filesystem::path& path);

// The generated tables: every text doubled (placeholders only in the first half), or every text
// as one "X" per UTF-16 unit. The written file, or none after an Error line.
std::optional<std::filesystem::path> __makeDoubleLengthStringsFromFile(const std::filesystem::path& path);
std::optional<std::filesystem::path> __makeXxxStringsFromFile(const std::filesystem::path& path);

// Developer diagnostic: for each localisation other than English, the English entries it lacks, in
// key order, as table lines under the English text; none when the English table cannot be read.
std::optional<std::string> QXL10nValidateStrings();

}  // namespace app::libs::l10n

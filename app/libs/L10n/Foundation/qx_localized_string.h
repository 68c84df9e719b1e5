// Localised texts by hierarchical key ("about/title"): the edition entry first (".drennor",
// ".vexa"), then the plain key, then English when the preferred localisation is another one. Reads
// the shared module (l10n_module.h). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/libs/L10n/Foundation/strings_file.h"

namespace app::libs::l10n {

inline constexpr std::string_view kL10nMissingMarker = "!!! MISSING `l10n` !!!";

// The text, or none. `used_edition`, when given, tells whether the edition entry gave it.
std::optional<std::string> QXLocalizedStringLookup(std::string_view key, bool* used_edition = nullptr);
// The text; else the missing-key report naming `file` and `line`, and "L10n(<key>)".
std::string QXLocalizedStringWithSource(std::string_view key, std::string_view comment, const char* file, int line);
// QXLocalizedStringWithSource at this module's own place.
std::string QXLocalizedStringForKey(std::string_view key);
// The lookup without any log line.
std::optional<std::string> QXLocalizedStringIfPresent(std::string_view key);

// One Info entry, logged as it stands (never as a format): where the key was wanted (the class
// name of an interface object, else file and line) and the table line to paste.
void QXL10nReportMissing(std::string_view key, std::string_view value, std::optional<std::string_view> object_class,
                         const char* file, int line);
// Info notes for straight quotes, straight apostrophes and "..".
void QXL10nPolishCheck(std::string_view key, std::string_view text);
// Line feeds as "\n", then quotation marks as "\"" (backslashes are left as they are).
std::string QXL10nEscapeForStringsFile(std::string_view text);

std::string QXL10nPreferredLocalization();
const std::optional<StringsTable>& QXL10nEnglishStrings();
std::string QXL10nCurrentLanguageCode();
// "button" when the class name holds "button", "label" when it holds "field" or "label" (any
// case), else none.
std::optional<std::string> QXL10nControlKind(std::string_view class_name);

}  // namespace app::libs::l10n

// The caller's own file name and line go into the missing-key report.
#define QXLocalizedString(key, comment) \
  ::app::libs::l10n::QXLocalizedStringWithSource((key), (comment), __FILE_NAME__, __LINE__)

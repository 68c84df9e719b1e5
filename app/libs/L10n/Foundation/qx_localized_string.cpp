/*
 * Finds the text for a key and reports keys that have none. The public lookups share one internal
 * function, which tries the edition's text, the plain key and then the English table, all through
 * the shared L10nModule; the quiet form is for callers that only probe. A found text also passes
 * QXL10nPolishCheck unless the lookup is quiet, and a miss in QXLocalizedStringWithSource goes to
 * QXL10nReportMissing.
 */
#include "app/libs/L10n/Foundation/qx_localized_string.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/libs/L10n/Foundation/l10n_module.h"

namespace app::libs::l10n {
namespace {

// The lookup; `quiet` drops its log lines.
std::optional<std::string> lookup(std::string_view key, bool* used_edition, bool quiet) {
  auto& module = L10nModule::shared();
  if (used_edition != nullptr) *used_edition = false;
  // A text holding kL10nMissingMarker counts as absent, and the lookup moves on to the next
  // source.
  const auto present = [](const std::optional<std::string>& text) {
    return text && text->find(kL10nMissingMarker) == std::string::npos;
  };
  std::optional<std::string> text;
  const Edition edition = module.edition();
  if (edition != Edition::Other) {
    // The edition's own wording is tried first: for the key "a/b" that is "a/b.drennor" or
    // "a/b.vexa". `used_edition` becomes true only when that text is taken.
    text = module.query(fmt::format("{}{}", key, edition == Edition::Drennor ? ".drennor" : ".vexa"));
    if (present(text)) {
      if (used_edition != nullptr) *used_edition = true;
    } else {
      text.reset();
    }
  }
  if (!text) {
    text = module.query(key);
    if (!present(text)) text.reset();
  }
  if (!text) {
    // With English preferred there is no other language to revert to, so none is returned without
    // an Error line and reporting is left to the caller.
    if (module.preferredLocalization() == "en") return std::nullopt;
    const auto& english = module.englishStrings();
    const auto found = english ? english->find(key) : StringsTable::const_iterator{};
    // `english` is tested first, so the default-made iterator is not compared when there is no
    // table.
    if (english && found != english->end()) {
      if (!quiet) module.log(QXLogLevel::Error, __FILE_NAME__, __LINE__, fmt::format("Reverting to English for l10n: `{}`", key));
      text = found->second;
    } else {
      if (!quiet) {
        module.log(QXLogLevel::Error, __FILE_NAME__, __LINE__,
                   fmt::format("l10n: `{}` missing from English strings, cannot recover", key));
      }
      return std::nullopt;
    }
  }
  if (!quiet) QXL10nPolishCheck(key, *text);
  return text;
}

bool contains_folded(std::string_view text, std::string_view word) {
  // The casts matter: tolower is undefined for most negative values, which a plain char can give
  // for UTF-8 bytes.
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

}  // namespace

std::optional<std::string> QXLocalizedStringLookup(std::string_view key, bool* used_edition) {
  return lookup(key, used_edition, false);
}

std::optional<std::string> QXLocalizedStringIfPresent(std::string_view key) { return lookup(key, nullptr, true); }

std::string QXLocalizedStringWithSource(std::string_view key, std::string_view, const char* file, int line) {
  if (auto text = QXLocalizedStringLookup(key)) return std::move(*text);
  QXL10nReportMissing(key, key, std::nullopt, file, line);
  return fmt::format("L10n({})", key);
}

std::string QXLocalizedStringForKey(std::string_view key) {
  return QXLocalizedStringWithSource(key, "", __FILE_NAME__, __LINE__);
}

// `object_class` takes precedence over the file and line. The report ends with an entry in
// .strings form, set between "|" lines.
void QXL10nReportMissing(std::string_view key, std::string_view value, std::optional<std::string_view> object_class,
                         const char* file, int line) {
  std::string report = fmt::format("!!! MISSING `l10n` [{}]", QXL10nCurrentLanguageCode());
  if (object_class) {
    report += fmt::format(" {}", *object_class);
  } else if (file != nullptr) {
    report += fmt::format(" {}:{}", file, line);
  }
  report += " =>\n|\n";
  report += fmt::format("\"{}\" = \"{}\";", QXL10nEscapeForStringsFile(key), QXL10nEscapeForStringsFile(value));
  report += "\n|";
  L10nModule::shared().log(QXLogLevel::Info, __FILE_NAME__, __LINE__, report);
}

// Advice only: the text is not changed. Each needle is checked separately, so "Don't quit..." logs
// two lines, one for the apostrophe and one for the dots.
void QXL10nPolishCheck(std::string_view key, std::string_view text) {
  static constexpr struct {
    std::string_view needle, advice;
  } kChecks[] = {{"\"", "use pretty quotes [ “ ” ]"}, {"'", "use actual apostrophe [ ’ ]"}, {"..", "use proper dots [ … ]"}};
  auto& module = L10nModule::shared();
  for (const auto& check : kChecks) {
    if (text.find(check.needle) == std::string_view::npos) continue;
    module.log(QXLogLevel::Info, __FILE_NAME__, __LINE__, fmt::format("l10n polish {} {}:\n|\n {}\n|\n", check.advice, key, text));
  }
}

// A newline becomes a backslash and an "n", and a double quote gains a backslash before it, so
// neither breaks the quoted entry being written.
std::string QXL10nEscapeForStringsFile(std::string_view text) {
  std::string lines;
  for (const char c : text) lines += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::string out;
  for (const char c : lines) out += c == '"' ? std::string("\\\"") : std::string(1, c);
  return out;
}

std::string QXL10nPreferredLocalization() { return L10nModule::shared().preferredLocalization(); }

const std::optional<StringsTable>& QXL10nEnglishStrings() { return L10nModule::shared().englishStrings(); }

std::string QXL10nCurrentLanguageCode() { return L10nModule::shared().currentLanguageCode(); }

// "button" is tested first, so a name with both words, such as "LabelButton", gives "button". Case
// is ignored: "QLabel" gives "label", while "QLineEdit" gives none.
std::optional<std::string> QXL10nControlKind(std::string_view class_name) {
  if (contains_folded(class_name, "button")) return "button";
  if (contains_folded(class_name, "field") || contains_folded(class_name, "label")) return "label";
  return std::nullopt;
}

}  // namespace app::libs::l10n

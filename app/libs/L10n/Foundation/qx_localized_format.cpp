/*
 * Builds a localised text with arguments put in, checking the text against kinds fixed in the
 * program. QXLocalizedFormatWithSource takes the kinds declared in kFormatKeys, looks the text up
 * and gives both to QXL10nApplyFormat, which checks each placeholder as it copies. The lookup, the
 * English table and the log are reached through the shared L10nModule; the formatting itself keeps
 * no state.
 */
#include "app/libs/L10n/Foundation/qx_localized_format.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "app/libs/L10n/Foundation/l10n_module.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"

namespace app::libs::l10n {
namespace {

using Kind = FormatArgumentKind;

constexpr std::array<Kind, 1> kOneText{Kind::Text};
constexpr std::array<Kind, 3> kThreeTexts{Kind::Text, Kind::Text, Kind::Text};
constexpr std::array<Kind, 2> kTwoNumbers{Kind::Number, Kind::Number};
constexpr std::array<Kind, 1> kOneNumber{Kind::Number};

struct FormatKey {
  std::string_view key;
  std::span<const Kind> kinds;
};

// A new format key must be listed here with its argument kinds in order; otherwise
// QXLocalizedFormatWithSource refuses it before looking up any text. The spans point at the arrays
// above, which live as long as the program, so QXL10nFormatArguments may hand them out.
constexpr FormatKey kFormatKeys[] = {
    {"serverAllowAlert/titleFormat", kOneText},           // the peer's name
    {"serverAllowAlert/messageFormat", kOneText},         // the peer's name
    {"serverIncompatibleApplication/title", kOneText},    // the client's name
    {"serverIncompatibleApplication/message", kThreeTexts},  // our name, the device, the client application
    {"serverIncompatibleApplication/download", kOneText}, // the client's name
    {"about/versionFormat", kOneText},                    // the version text
    {"serverBoardingWelcome/errorFormat", kOneText},      // the drawing program's name
    {"orivaneToolbar/dimensions", kTwoNumbers},           // the region's width and height
    {"zoomMove/UnknownDisplayName", kOneNumber},          // the display's 1-based position
};

std::string text_of(const FormatArgument& argument) {
  if (const auto* text = std::get_if<std::string>(&argument)) return *text;
  return fmt::format("{}", std::get<std::int64_t>(argument));
}

bool fits(Kind kind, const FormatArgument& argument) {
  return (kind == Kind::Text) == std::holds_alternative<std::string>(argument);
}

std::string missing_text(std::string_view key, std::span<const FormatArgument> arguments) {
  std::string out = fmt::format("L10n({})", key);
  for (const auto& argument : arguments) out += " " + text_of(argument);
  return out;
}

}  // namespace

std::optional<std::span<const FormatArgumentKind>> QXL10nFormatArguments(std::string_view key) {
  for (const auto& entry : kFormatKeys) {
    if (entry.key == key) return entry.kinds;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> QXL10nApplyFormat(std::string_view format, std::span<const FormatArgumentKind> kinds,
                                                           std::span<const FormatArgument> arguments) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t at = 0; at < format.size();) {
    const char c = format[at++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (at < format.size() && format[at] == '%') {
      out += '%';
      ++at;
      continue;
    }
    const std::size_t start = at - 1;
    // `next` counts only placeholders without a position, so positions do not shift it: with the
    // arguments a and b, "%2$@ %@" gives "b a".
    std::size_t index = next;
    bool positional = false;
    std::size_t digits_end = at;
    while (digits_end < format.size() && format[digits_end] >= '0' && format[digits_end] <= '9') ++digits_end;
    // Digits are a position only when "$" follows. In "%5d" `at` stays on the 5, no kind matches
    // below, and the text is refused, naming "%5".
    if (digits_end > at && digits_end < format.size() && format[digits_end] == '$') {
      std::size_t position = 0;
      const auto parsed = std::from_chars(format.data() + at, format.data() + digits_end, position);
      // Zero is refused because position - 1 would wrap round; a number too large for size_t fails
      // in from_chars.
      if (parsed.ec != std::errc() || position == 0) return std::unexpected(fmt::format("bad position at offset {}", start));
      index = position - 1;
      positional = true;
      at = digits_end + 1;
    }
    Kind kind;
    // `at` is at most the length here, and substr at the very end gives an empty view, so a text
    // ending in "%" falls through to the refusal.
    if (format.substr(at, 1) == "@") {
      kind = Kind::Text;
      at += 1;
    } else if (format.substr(at, 1) == "d") {
      kind = Kind::Number;
      at += 1;
    } else if (format.substr(at, 2) == "ld") {
      kind = Kind::Number;
      at += 2;
    } else {
      return std::unexpected(fmt::format("placeholder \"{}\" is not allowed", format.substr(start, std::min<std::size_t>(at + 1, format.size()) - start)));
    }
    if (!positional) ++next;
    // A placeholder without an argument is refused, but an argument that no placeholder uses is
    // not an error, so a text may leave some out.
    if (index >= kinds.size() || index >= arguments.size()) {
      return std::unexpected(fmt::format("placeholder \"{}\" has no argument", format.substr(start, at - start)));
    }
    // The placeholder must agree with both the declared kind and the argument actually passed:
    // "%d" where Text is declared is refused even if a number was passed.
    if (kinds[index] != kind || !fits(kind, arguments[index])) {
      return std::unexpected(fmt::format("placeholder \"{}\" does not fit argument {}", format.substr(start, at - start), index + 1));
    }
    out += text_of(arguments[index]);
  }
  return out;
}

std::string QXLocalizedFormatWithSource(std::string_view key, std::span<const FormatArgument> arguments, const char* file,
                                        int line) {
  auto& module = L10nModule::shared();
  const auto error = [&](std::string message) { module.log(QXLogLevel::Error, file, line, message); };
  const auto kinds = QXL10nFormatArguments(key);
  // Checks only the number of arguments; their kinds are checked in QXL10nApplyFormat, placeholder
  // by placeholder.
  if (!kinds || kinds->size() != arguments.size()) {
    error(fmt::format("l10n: `{}` is not a format of {} arguments", key, arguments.size()));
    return missing_text(key, arguments);
  }
  const auto text = QXLocalizedStringLookup(key);
  if (!text) {
    QXL10nReportMissing(key, key, std::nullopt, file, line);
    return missing_text(key, arguments);
  }
  auto formatted = QXL10nApplyFormat(*text, *kinds, arguments);
  if (formatted) return std::move(*formatted);
  error(fmt::format("l10n: refusing the format of `{}`: {}", key, formatted.error()));
  // The fallback goes by the plain key, without an edition suffix. If the refused text was this
  // same English one, it is refused again and the key with its arguments is returned.
  const auto& english = module.englishStrings();
  if (english) {
    if (const auto found = english->find(key); found != english->end()) {
      if (auto fallback = QXL10nApplyFormat(found->second, *kinds, arguments)) return std::move(*fallback);
      error(fmt::format("l10n: refusing the English format of `{}`", key));
    }
  }
  return missing_text(key, arguments);
}

}  // namespace app::libs::l10n

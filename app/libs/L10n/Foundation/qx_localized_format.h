// Localised formats whose text a chosen table or a peer may replace: each format key is declared
// with the kinds of its arguments, and a text passes only when its placeholders ("%@" for a text,
// "%d" or "%ld" for a number, the same with "<n>$" positions, and "%%") fit them. A refused text
// logs one Error line and the English text is tried, then "L10n(<key>)" followed by the
// arguments. Arguments are inserted as text and never read as formats. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::libs::l10n {

enum class FormatArgumentKind { Text, Number };
using FormatArgument = std::variant<std::string, std::int64_t>;

// The kinds of the declared format key's arguments, or none for a key that is not a format.
std::optional<std::span<const FormatArgumentKind>> QXL10nFormatArguments(std::string_view key);

// `format` with `arguments` put in, or the reason it does not fit `kinds`.
std::expected<std::string, std::string> QXL10nApplyFormat(std::string_view format, std::span<const FormatArgumentKind> kinds,
                                                           std::span<const FormatArgument> arguments);

std::string QXLocalizedFormatWithSource(std::string_view key, std::span<const FormatArgument> arguments, const char* file,
                                        int line);

}  // namespace app::libs::l10n

#define QXLocalizedFormat(key, ...)                                                                                 \
  ::app::libs::l10n::QXLocalizedFormatWithSource(                                                                   \
      (key), std::initializer_list<::app::libs::l10n::FormatArgument>{__VA_ARGS__}, __FILE_NAME__, __LINE__)

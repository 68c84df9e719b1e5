// The strings-table file format: one entry a line, `"key" = "value";`, with /* */ and // comments,
// the escapes \" \\ \n \t and \Uxxxx (UTF-16 units, surrogate pairs joined), read from UTF-8 or from
// UTF-16 with a byte-order mark. Plain functions of their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace app::libs::l10n {

// Keys to texts, both UTF-8. A key given twice keeps its last text.
using StringsTable = std::map<std::string, std::string, std::less<>>;

// The entries of a table file's bytes, or a sentence naming the line where reading stopped.
std::expected<StringsTable, std::string> read_strings_data(std::span<const std::uint8_t> bytes);

// Why a table file gave no entries: its bytes could not be read (`unreadable`), or they are not a table.
struct StringsFileError {
  bool unreadable;
  std::string reason;
};
std::expected<StringsTable, StringsFileError> read_strings_file(const std::filesystem::path& path);

// UTF-8 text of the table, sorted by key, one line per entry, that read_strings_data reads back
// to the same entries.
std::string write_strings_text(const StringsTable& table);

// One quoted form of `text` for a table line: backslash, quotation mark, line feed and tab escaped.
std::string quoted_strings_text(std::string_view text);

// Number of UTF-16 units of UTF-8 `text` (a code point above U+FFFF counts two).
std::size_t utf16_length(std::string_view text);

}  // namespace app::libs::l10n

/*
 * Turns the bytes of a strings table into a map of keys to texts, and such a map back into table
 * text. Reading goes from path to bytes to one UTF-8 string, decoded from UTF-16 when a byte-order
 * mark says so, and then through Parser, which walks that string once with a single cursor and
 * line counter. The first mistake ends the reading and drops the entries gathered so far. Writing
 * escapes characters that the parser unescapes, so the two directions have to change together.
 */
#include "app/libs/L10n/Foundation/strings_file.h"

#include <fmt/format.h>

#include <optional>

#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/utf8.h"

namespace app::libs::l10n {
namespace {

// UTF-16 code units to UTF-8; none when a surrogate is unpaired.
std::optional<std::string> utf8_from_utf16(std::span<const std::uint8_t> bytes, bool big_endian) {
  // An odd byte count means the last unit is cut in half, so the text is refused rather than
  // shortened.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  const std::size_t count = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = bytes[2 * i], b = bytes[2 * i + 1];
    return big_endian ? static_cast<char32_t>(a << 8 | b) : static_cast<char32_t>(b << 8 | a);
  };
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = unit(i);
    // A low surrogate is valid only as the second half of a pair, and the branch below consumes
    // those, so one met here stands alone.
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= count) return std::nullopt;
      const char32_t low = unit(++i);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    sorvik_utils::utf8::append(out, c);
  }
  return out;
}

// Holds only a view of the text, which must outlive the parser; the returned table owns its
// strings. The cursor and line counter are not reset, so one object serves one parse() call.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<StringsTable, std::string> parse() {
    StringsTable table;
    while (skip_space_and_comments()) {
      auto key = quoted();
      if (!key) return fail(key.error());
      // The skip must come first: only when it returns true is at_ inside the text, which makes
      // the index valid.
      if (!skip_space_and_comments() || text_[at_] != '=') return fail("expected \"=\" after the key");
      ++at_;
      if (!skip_space_and_comments()) return fail("expected a quoted value");
      auto value = quoted();
      if (!value) return fail(value.error());
      if (!skip_space_and_comments() || text_[at_] != ';') return fail("expected \";\" after the value");
      ++at_;
      table.insert_or_assign(std::move(*key), std::move(*value));
    }
    // The loop ends the same way at the end of the text and in an unclosed comment; error_ tells
    // them apart. An empty text therefore gives an empty table, not an error.
    if (!error_.empty()) return fail(error_);
    return table;
  }

 private:
  std::unexpected<std::string> fail(const std::string& why) const {
    return std::unexpected(fmt::format("line {}: {}", line_, why));
  }

  // Moves to the next significant character; false at the end (or in an unclosed comment, which
  // leaves error_ set).
  bool skip_space_and_comments() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        ++line_;
        ++at_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++at_;
      } else if (text_.substr(at_, 2) == "//") {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (text_.substr(at_, 2) == "/*") {
        const auto end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) {
          error_ = "unclosed comment";
          // line_ is left alone here, so the error names the line where the comment opens.
          at_ = text_.size();
          return false;
        }
        // The jump over the comment bypasses the line feed branch above, so its lines are counted
        // here to keep later error messages right.
        for (std::size_t i = at_; i < end; ++i) line_ += text_[i] == '\n' ? 1 : 0;
        at_ = end + 2;
      } else {
        return true;
      }
    }
    return false;
  }

  // Takes exactly four digits and leaves the cursor after them: "00e9" gives 0xE9. Fewer than four
  // remaining characters fail before the cursor moves.
  std::optional<char32_t> hex_unit() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<char32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }

  // \U with four hex digits; a high surrogate must be followed by a \U low surrogate.
  std::expected<char32_t, std::string> unicode_escape() {
    const auto first = hex_unit();
    if (!first) return std::unexpected("\\U needs four hex digits");
    if (*first >= 0xDC00 && *first <= 0xDFFF) return std::unexpected("unpaired surrogate in \\U");
    if (*first < 0xD800 || *first > 0xDBFF) return *first;
    if (text_.substr(at_, 2) != "\\U" && text_.substr(at_, 2) != "\\u") return std::unexpected("unpaired surrogate in \\U");
    at_ += 2;
    const auto low = hex_unit();
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::unexpected("unpaired surrogate in \\U");
    return 0x10000 + ((*first - 0xD800) << 10) + (*low - 0xDC00);
  }

  // Needs at_ inside the text, which callers ensure by skipping first. On success the cursor
  // stands just after the closing quotation mark. A raw line feed between the quotation marks is
  // kept as part of the text.
  std::expected<std::string, std::string> quoted() {
    if (text_[at_] != '"') return std::unexpected("expected a quoted string");
    ++at_;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c == '\n') ++line_;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'U':
        case 'u': {
          const auto code = unicode_escape();
          if (!code) return std::unexpected(code.error());
          sorvik_utils::utf8::append(out, *code);
          break;
        }
        default: return std::unexpected(fmt::format("unknown escape \\{}", e));
      }
    }
    return std::unexpected("unclosed quoted string");
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::string error_;
};

}  // namespace

std::expected<StringsTable, std::string> read_strings_data(std::span<const std::uint8_t> bytes) {
  std::string text;
  if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    auto decoded = utf8_from_utf16(bytes.subspan(2), bytes[0] == 0xFE);
    if (!decoded) return std::unexpected("the UTF-16 text is not well formed");
    text = std::move(*decoded);
  } else {
    // The mark is dropped because the parser would otherwise meet it where the first key's
    // quotation mark belongs.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!sorvik_utils::utf8::is_valid(text)) return std::unexpected("the text is neither UTF-8 nor UTF-16 with a byte-order mark");
  }
  return Parser(text).parse();
}

// The flag keeps the two failures apart: true with the read error's message, false with the
// parser's sentence.
std::expected<StringsTable, StringsFileError> read_strings_file(const std::filesystem::path& path) {
  const auto bytes = sorvik_utils::fs::read_file(path);
  if (!bytes) return std::unexpected(StringsFileError{true, bytes.error().message()});
  auto table = read_strings_data({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (!table) return std::unexpected(StringsFileError{false, std::move(table.error())});
  return std::move(*table);
}

std::string quoted_strings_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string write_strings_text(const StringsTable& table) {
  std::string out;
  for (const auto& [key, value] : table) {
    out += quoted_strings_text(key);
    out += " = ";
    out += quoted_strings_text(value);
    out += ";\n";
  }
  return out;
}

// Counts lead bytes only and expects valid UTF-8. A lead byte from 0xF0 up starts a four-byte
// character, which needs a surrogate pair: "a", "é" and U+1F600 take 1 + 2 + 4 bytes and give 1 +
// 1 + 2 = 4 units.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace app::libs::l10n

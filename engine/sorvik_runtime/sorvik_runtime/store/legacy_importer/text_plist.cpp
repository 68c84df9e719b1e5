/*
 * Reads the old text form of a property list into a libplist tree by recursive descent. The first
 * character of a value selects its reader, and arrays and dictionaries call back for their items
 * one level deeper. All readers advance one shared cursor, and the first error ends the parse with
 * its byte position. The form has no numbers or booleans: a bare 42 becomes the string "42".
 */
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/text_plist.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "sorvik_utils/utf8.h"

namespace sorvik_runtime::store::legacy_importer::text_plist {

namespace {

using plist_reader::OwnedPlist;

// The root is at depth 0, so a value at depth 512 is read and one at 513 is refused. The limit
// bounds the recursion, which could otherwise exhaust the stack.
constexpr int kMaxDepth = 512;

// Characters a string may hold without quotes. Separators such as '=', ';' and ',' are not among
// them, which is what ends a bare token.
bool is_bare_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Returns -1 for anything but a hex digit; callers use that as their stop or error signal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Good for one parse: the cursor only moves forward and is never reset.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<OwnedPlist, std::string> document() {
    // Skips a UTF-8 byte order mark, which would otherwise fail as an unexpected character.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    auto root = value(0);
    if (!root) return root;
    // Blanks and comments may follow the root value, but nothing else may.
    if (auto e = skip_blank(); !e) return std::unexpected(e.error());
    if (pos_ != text_.size()) return fail("unexpected text after the value");
    return root;
  }

 private:
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(fmt::format("{} at byte {}", what, pos_));
  }

  // White space and comments; an unterminated block comment is an error.
  std::expected<void, std::string> skip_blank() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else if (text_.substr(pos_, 2) == "/*") {
        const auto end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return fail("unterminated comment");
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return {};
  }

  std::optional<char> peek() const { return pos_ < text_.size() ? std::optional<char>(text_[pos_]) : std::nullopt; }

  std::expected<OwnedPlist, std::string> value(int depth) {
    // Tested before anything is read, so each level is checked before it can open another.
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (auto e = skip_blank(); !e) return std::unexpected(e.error());
    const auto c = peek();
    if (!c) return fail("expected a value");
    if (*c == '{') return dictionary(depth);
    if (*c == '(') return array(depth);
    if (*c == '<') return data();
    auto s = string_token();
    if (!s) return std::unexpected(s.error());
    return OwnedPlist(plist_new_string(s->c_str()));
  }

  std::expected<std::string, std::string> string_token() {
    const auto c = peek();
    if (!c) return fail("expected a string");
    if (*c == '"' || *c == '\'') return quoted(*c);
    // Blanks and comments are skipped only between tokens, so a//b is one bare string, while a //
    // at the start of a token opens a comment.
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_bare_char(text_[pos_])) ++pos_;
    if (pos_ == start) return fail("unexpected character");  // never quoted: it may be part of a secret
    return std::string(text_.substr(start, pos_ - start));
  }

  // Both quote characters allow the same escapes, and the one that did not open the string is
  // ordinary text inside it.
  std::expected<std::string, std::string> quoted(char quote) {
    ++pos_;
    std::string out;
    char32_t pending_high = 0;  // a \U high surrogate waiting for its pair; 0 for none
    while (true) {
      if (pos_ >= text_.size()) return fail("unterminated string");
      const char c = text_[pos_++];
      // Only looks ahead, so that the next line can reject a waiting high surrogate followed by
      // plain text, another escape or the closing quote.
      const bool starts_u_escape = c == '\\' && pos_ < text_.size() && (text_[pos_] == 'U' || text_[pos_] == 'u');
      if (pending_high != 0 && !starts_u_escape) return fail("unpaired surrogate");
      if (c == quote) break;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return fail("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case 'U':
        case 'u': {
          char32_t code = 0;
          int digits = 0;
          // Takes one to four digits: \U41 and \U0041 both give "A", and in \U00412 the 2 is
          // ordinary text.
          while (digits < 4 && pos_ < text_.size() && hex_value(text_[pos_]) >= 0) {
            code = code * 16 + static_cast<char32_t>(hex_value(text_[pos_++]));
            ++digits;
          }
          if (digits == 0) return fail("\\U without hex digits");
          if (code >= 0xD800 && code <= 0xDBFF) {
            // Nothing is written yet; the character is known only once the low half arrives.
            pending_high = code;
            continue;
          }
          if (code >= 0xDC00 && code <= 0xDFFF) {
            if (pending_high == 0) return fail("unpaired surrogate");
            // Joins the halves: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((pending_high - 0xD800) << 10) + (code - 0xDC00);
            pending_high = 0;
          } else if (pending_high != 0) {
            return fail("unpaired surrogate");
          }
          sorvik_utils::utf8::append(out, code);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned code = static_cast<unsigned>(e - '0');
            // Up to two more octal digits: \101 gives 1, 8, then 65, which is "A".
            for (int i = 0; i < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i) {
              code = code * 8 + static_cast<unsigned>(text_[pos_++] - '0');
            }
            // Three digits can reach 511, so the mask keeps the low byte; values above 127 are
            // written as two UTF-8 bytes.
            sorvik_utils::utf8::append(out, static_cast<char32_t>(code & 0xFF));
          } else {
            out.push_back(e);  // \" \' \\ and any other escaped character stand for themselves
          }
      }
    }
    return out;
  }

  std::expected<OwnedPlist, std::string> data() {
    ++pos_;
    std::vector<char> bytes;
    // Holds the first digit of a pair, or -1 between pairs. It survives blanks, so <4 1> is the
    // single byte 0x41.
    int high = -1;
    while (true) {
      if (auto e = skip_blank(); !e) return std::unexpected(e.error());
      const auto c = peek();
      if (!c) return fail("unterminated data");
      if (*c == '>') {
        ++pos_;
        break;
      }
      const int v = hex_value(*c);
      if (v < 0) return fail("invalid character in data");
      ++pos_;
      if (high < 0) {
        high = v;
      } else {
        bytes.push_back(static_cast<char>(high * 16 + v));
        high = -1;
      }
    }
    if (high >= 0) return fail("odd number of hex digits in data");
    return OwnedPlist(plist_new_data(bytes.data(), bytes.size()));
  }

  // A comma may follow the last item, as in (a, b,), but "(,)" fails because a value is expected
  // first.
  std::expected<OwnedPlist, std::string> array(int depth) {
    ++pos_;
    OwnedPlist out(plist_new_array());
    while (true) {
      if (auto e = skip_blank(); !e) return std::unexpected(e.error());
      if (peek() == ')') {
        ++pos_;
        return out;
      }
      auto item = value(depth + 1);
      if (!item) return item;
      // The array takes ownership here; until then an early return frees the item through its
      // owner.
      plist_array_append_item(out.get(), item->release());
      if (auto e = skip_blank(); !e) return std::unexpected(e.error());
      if (peek() == ',') {
        ++pos_;
      } else if (peek() != ')') {
        // A ')' is not consumed here but by the test at the top of the loop.
        return fail("expected ',' or ')'");
      }
    }
  }

  std::expected<OwnedPlist, std::string> dictionary(int depth) {
    ++pos_;
    OwnedPlist out(plist_new_dict());
    while (true) {
      if (auto e = skip_blank(); !e) return std::unexpected(e.error());
      if (peek() == '}') {
        ++pos_;
        return out;
      }
      // Keys follow the string rules, quoted or bare; no other kind of value can be a key.
      auto key = string_token();
      if (!key) return std::unexpected(key.error());
      if (auto e = skip_blank(); !e) return std::unexpected(e.error());
      if (peek() != '=') return fail("expected '='");
      ++pos_;
      auto item = value(depth + 1);
      if (!item) return item;
      // A repeated key keeps its later value, as libplist's other readers do.
      plist_dict_set_item(out.get(), key->c_str(), item->release());
      if (auto e = skip_blank(); !e) return std::unexpected(e.error());
      // The last entry may omit its ';', so {a = 1; b = 2} is accepted.
      if (peek() == ';') {
        ++pos_;
      } else if (peek() != '}') {
        return fail("expected ';'");
      }
    }
  }

  // Borrowed, so the caller's text must stay alive during the parse.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<plist_reader::OwnedPlist, std::string> parse(std::string_view text) { return Parser(text).document(); }

}  // namespace sorvik_runtime::store::legacy_importer::text_plist

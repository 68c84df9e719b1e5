#include "sorvik_utils/unicode_case.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "sorvik_utils/log.h"

namespace sorvik_utils::unicode_case {
namespace {

// The C.UTF-8 locale carries glibc's full Unicode case tables; created once, never freed.
locale_t utf8_locale() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
    }
    log::warn("sorvik_utils::unicode_case", "No UTF-8 locale is available; only ASCII letters are lower-cased");
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

// Decodes one well-formed UTF-8 scalar at `pos`, advancing it; none (and no advance) when the
// bytes there are ill-formed.
std::optional<char32_t> decode(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t simple_lower(char32_t cp, locale_t locale) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  if (!locale) return cp;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), locale));
}

char32_t simple_upper(char32_t cp, locale_t locale) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - ('a' - 'A') : cp;
  if (!locale) return cp;
  return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), locale));
}

// Unicode's Cased property, approximated by "has a case or a case mapping" in the C tables.
bool is_cased(char32_t cp, locale_t locale) {
  if (!locale) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  const auto wc = static_cast<wint_t>(cp);
  return ::iswupper_l(wc, locale) || ::iswlower_l(wc, locale) || ::towlower_l(wc, locale) != wc ||
         ::towupper_l(wc, locale) != wc;
}

// Unicode's Case_Ignorable property: the apostrophes, points and colons that may sit inside a
// word, modifier letters and symbols, and zero-width marks (combining marks and format
// characters, which the C tables give a width of 0).
bool is_case_ignorable(char32_t cp, locale_t locale) {
  switch (cp) {
    case 0x0027: case 0x002E: case 0x003A: case 0x005E: case 0x0060: case 0x00A8: case 0x00AD:
    case 0x00AF: case 0x00B4: case 0x00B7: case 0x00B8: case 0x0387: case 0x2018: case 0x2019:
    case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E:
    case 0xFF1A: case 0xFF3E: case 0xFF40:
      return true;
    default:
      break;
  }
  if (cp >= 0x02B0 && cp <= 0x036F) return true;
  if (cp < 0x0300 || !locale) return false;
  locale_t previous = ::uselocale(locale);
  const int width = ::wcwidth(static_cast<wchar_t>(cp));
  ::uselocale(previous);
  return width == 0;
}

// Capital sigma lowers to final sigma when a cased letter precedes it and none follows it,
// case-ignorable characters between them skipped.
bool is_final_sigma(const std::vector<char32_t>& cps, std::size_t i, locale_t locale) {
  auto cased_after_ignorables = [&](auto first, auto last) {
    for (auto it = first; it != last; ++it) {
      if (!is_case_ignorable(*it, locale)) return is_cased(*it, locale);
    }
    return false;
  };
  return cased_after_ignorables(cps.rbegin() + static_cast<std::ptrdiff_t>(cps.size() - i), cps.rend()) &&
         !cased_after_ignorables(cps.begin() + static_cast<std::ptrdiff_t>(i + 1), cps.end());
}

}  // namespace

std::string to_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // ASCII needs no tables.
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) {
    out.push_back(static_cast<char>(simple_lower(static_cast<unsigned char>(text[pos]), nullptr)));
    ++pos;
  }
  if (pos == text.size()) return out;

  const locale_t locale = utf8_locale();
  // Scalars of the whole text, for the context of the final-sigma rule; kInvalid marks a byte
  // that is copied through as it is.
  constexpr char32_t kInvalid = 0xFFFFFFFF;
  std::vector<char32_t> cps;
  std::vector<unsigned char> raw;  // the byte behind each kInvalid entry, in order
  for (std::size_t p = 0; p < text.size();) {
    if (auto cp = decode(text, p)) {
      cps.push_back(*cp);
    } else {
      cps.push_back(kInvalid);
      raw.push_back(static_cast<unsigned char>(text[p]));
      ++p;
    }
  }
  out.clear();
  std::size_t next_raw = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == kInvalid) {
      out.push_back(static_cast<char>(raw[next_raw++]));
    } else if (cp == 0x0130) {
      encode(U'i', out);
      encode(0x0307, out);
    } else if (cp == 0x03A3) {
      encode(is_final_sigma(cps, i, locale) ? 0x03C2 : 0x03C3, out);
    } else {
      encode(simple_lower(cp, locale), out);
    }
  }
  return out;
}

std::string to_uppercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = utf8_locale();
  for (std::size_t pos = 0; pos < text.size();) {
    if (auto cp = decode(text, pos)) {
      encode(simple_upper(*cp, locale), out);
    } else {
      out.push_back(text[pos]);
      ++pos;
    }
  }
  return out;
}

}  // namespace sorvik_utils::unicode_case

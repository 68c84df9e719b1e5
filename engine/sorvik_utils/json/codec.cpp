/*
 * Holds the parts of the JSON codecs that need no template: generic values, floats, timestamps,
 * number-coded enumerations, flag sets and the error cases of records. Readers take a value at the
 * reader's cursor and hand back either the result or an error made by that reader. Timestamps go
 * through a text form in both directions, and parsing normalises any offset to UTC. The detail
 * functions serve read_record, which walks the members itself and comes here for the final check
 * and the error texts.
 */
#include "sorvik_utils/json/codec.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "sorvik_utils/json/float_text.h"

namespace sorvik_utils::json::codec {

// Failure is recorded in the writer rather than returned; encode checks for it after the write.
void Codec<Value>::write(Writer& w, const Value& v) {
  std::string text;
  std::string error;
  if (!value::write(text, v, Format::Compact, &error)) w.fail(error);
  w.raw(text);
}

// Reads a double and narrows it, so 3.5e38 is refused while 1e-50 quietly becomes 0. The clamp is
// needed because casting a double beyond the float range is undefined.
Result<float> Codec<float>::read(Reader& r) {
  auto v = r.read_number("f32");
  if (!v) return std::unexpected(v.error());
  // From half a step above the largest float on, the nearest float is infinity.
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  if (std::fabs(*v) >= kRoundsToInfinity) {
    return std::unexpected(r.invalid_value(fmt::format("floating point `{}`", float_text::f64(*v)), "f32"));
  }
  // Between the largest float and that bound the nearest float is the largest one.
  return static_cast<float>(std::clamp(*v, -double{std::numeric_limits<float>::max()},
                                       double{std::numeric_limits<float>::max()}));
}

std::string format_timestamp(UtcTimestamp t) {
  using namespace std::chrono;
  // Rounding down rather than towards zero keeps the time of day non-negative before 1970: one
  // nanosecond before the epoch is 1969-12-31 at 23:59:59.999999999.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  auto ns = hms.subseconds().count();
  if (ns != 0) {
    // Takes the shortest of three widths that loses nothing: 500'000'000 ns gives ".500",
    // 1'500'000 gives ".001500" and 1'500 gives ".000001500".
    if (ns % 1'000'000 == 0) out += fmt::format(".{:03}", ns / 1'000'000);
    else if (ns % 1'000 == 0) out += fmt::format(".{:06}", ns / 1'000);
    else out += fmt::format(".{:09}", ns);
  }
  out += 'Z';
  return out;
}

std::optional<UtcTimestamp> parse_timestamp(std::string_view text) {
  using namespace std::chrono;
  std::size_t i = 0;
  // Needs exactly n digits and moves the cursor only on success; signs and spaces are refused, so
  // the fields are never negative.
  auto digits = [&](std::size_t n, int& out) {
    if (i + n > text.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = text[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  auto expect = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int y, mo, d, h, mi, s;
  if (!digits(4, y) || !expect('-') || !digits(2, mo) || !expect('-') || !digits(2, d)) return std::nullopt;
  if (i >= text.size() || (text[i] != 'T' && text[i] != 't' && text[i] != ' ')) return std::nullopt;
  ++i;
  if (!digits(2, h) || !expect(':') || !digits(2, mi) || !expect(':') || !digits(2, s)) return std::nullopt;
  std::int64_t frac_ns = 0;
  if (expect('.')) {
    std::size_t n = 0;
    std::int64_t scale = 100'000'000;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // ".5" adds 5 * 100'000'000 ns. Digits after the ninth are consumed but dropped, not
      // rounded.
      if (n < 9) frac_ns += (text[i] - '0') * scale;
      scale /= 10;
      ++n;
      ++i;
    }
    if (n == 0) return std::nullopt;
  }
  int offset_minutes = 0;
  if (expect('Z') || expect('z')) {
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int sign = text[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!digits(2, oh) || !expect(':') || !digits(2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // The sign covers the minutes too: "-05:30" is -330. The offset is subtracted later, so 00:30
    // at +01:00 becomes 23:30 UTC of the day before.
    offset_minutes = sign * (oh * 60 + om);
  } else {
    // A time without a zone is refused rather than taken as UTC.
    return std::nullopt;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i != text.size()) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() knows month lengths and leap years, so 2023-02-29 fails here.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  if (s == 60) s = 59;  // a leap second is held as the last second of its minute
  // Whole seconds cannot overflow for four-digit years; nanoseconds since 1970 only reach about
  // 1677-09-21 to 2262-04-11, and a date beyond that is refused rather than wrapped.
  const auto whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - minutes{offset_minutes};
  std::int64_t secs = whole.time_since_epoch().count();
  // Before 1970 the fraction is borrowed from the next second, so that the earliest instant fits.
  if (secs < 0 && frac_ns > 0) {
    // For 23:59:58.25 on 1969-12-31, -2 s and +250'000'000 ns become -1 s and -750'000'000 ns, the
    // same -1.75 s.
    secs += 1;
    frac_ns -= 1'000'000'000;
  }
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &ns) || __builtin_add_overflow(ns, frac_ns, &ns)) {
    return std::nullopt;
  }
  return UtcTimestamp{nanoseconds{ns}};
}

Result<UtcTimestamp> Codec<UtcTimestamp>::read(Reader& r) {
  auto s = r.read_string("a formatted date and time string");
  if (!s) return std::unexpected(s.error());
  auto t = parse_timestamp(*s);
  // Every parse failure gets this one text, an impossible date or one out of range included.
  if (!t) return std::unexpected(r.data_error("input contains invalid characters"));
  return *t;
}

// type_name serves only the failure of the number read itself; an undeclared number is reported
// with the declared list, such as "one of: 0, 1, 2".
Result<std::uint64_t> read_int_enum(Reader& r, std::span<const std::uint64_t> declared, std::string_view type_name) {
  auto v = r.read_unsigned(std::numeric_limits<std::uint64_t>::max(), type_name);
  if (!v) return v;
  for (auto d : declared) {
    if (d == *v) return v;
  }
  std::string expected;
  if (declared.size() == 1) {
    expected = std::to_string(declared[0]);
  } else if (declared.size() == 2) {
    expected = fmt::format("{} or {}", declared[0], declared[1]);
  } else {
    expected = "one of: ";
    for (std::size_t i = 0; i < declared.size(); ++i) {
      if (i) expected += ", ";
      expected += std::to_string(declared[i]);
    }
  }
  return std::unexpected(r.invalid_value(fmt::format("integer `{}`", *v), expected));
}

Result<std::uint64_t> read_flag_bits(Reader& r, std::uint64_t max, std::uint64_t valid_bits, std::string_view type_name) {
  auto v = r.read_unsigned(max, type_name);
  if (!v) return v;
  // With valid bits 0b0111, a value of 9 leaves bit 8 over and fails; 0 passes, as it has no bits
  // set.
  if ((*v & ~valid_bits) != 0) {
    return std::unexpected(r.invalid_value(fmt::format("integer `{}`", *v), "valid bit representation"));
  }
  return v;
}

namespace detail {

// seen runs parallel to members. The first member missing in declaration order is the one
// reported, whatever the order in the JSON.
Result<void> finish_record_object(Reader& r, std::span<const Member> members, const std::vector<bool>& seen) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (seen[i] || members[i].optional || members[i].has_default) continue;
    return std::unexpected(r.data_error(fmt::format("missing field `{}`", members[i].name)));
  }
  return {};
}

// One element for a two-member Size gives "invalid length 1, expected struct Size with 2
// elements".
std::string array_length_text(std::size_t read, std::string_view record_name, std::size_t members) {
  return fmt::format("invalid length {}, expected struct {} with {} element{}", read, record_name, members,
                     members == 1 ? "" : "s");
}

ReadError trailing_in_array(Reader& r) {
  // An element beyond the record's members.
  auto e = r.data_error("trailing characters");
  // The error is built as a data error for its text and position, then reclassed as a syntax
  // error.
  e.category = reader::Category::Syntax;
  return e;
}

}  // namespace detail
}  // namespace sorvik_utils::json::codec

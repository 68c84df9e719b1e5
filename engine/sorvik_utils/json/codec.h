// Typed JSON forms. Codec<T> gives, for each type with a JSON form, one writer
// (`write(Writer&, const T&)`) and one reader (`read(Reader&) -> Result<T>`). The built-in kinds
// are here; a type adds its own specialisation next to its definition: a record by its table of
// members (record.h), other forms with the helpers below for integer enumerations, flag sets and
// hand-read records.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/json/value.h"
#include "sorvik_utils/json/writer.h"

namespace sorvik_utils::json::codec {

template <typename T>
using Result = reader::Result<T>;

template <typename T, typename = void>
struct Codec;  // no form: a type must provide one

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static Result<bool> read(Reader& r) { return r.read_bool(); }
};

namespace detail {
template <typename T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

template <typename T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) w.signed_integer(v);
    else w.unsigned_integer(v);
  }
  static Result<T> read(Reader& r) {
    if constexpr (std::is_signed_v<T>) {
      auto v = r.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), detail::int_name<T>());
      if (!v) return std::unexpected(v.error());
      return static_cast<T>(*v);
    } else {
      auto v = r.read_unsigned(std::numeric_limits<T>::max(), detail::int_name<T>());
      if (!v) return std::unexpected(v.error());
      return static_cast<T>(*v);
    }
  }
};

// Finite floats only: the writer fails on NaN and the infinities (JSON has no form for them, and
// a null in their place would break every later typed read of the key), and the reader refuses a
// number whose nearest float is an infinity, as an integer beyond its type's range is refused.
template <>
struct Codec<float> {
  static void write(Writer& w, float v) { w.f32(v); }
  static Result<float> read(Reader& r);
};

template <>
struct Codec<double> {
  static void write(Writer& w, double v) { w.f64(v); }
  static Result<double> read(Reader& r) { return r.read_number("f64"); }
};

// A float written as null when it is NaN or infinite (as the geometry values and the machine
// description write it); read as the float itself, so null does not read.
template <typename F>
struct FiniteOrNull {
  static void write(Writer& w, F v) {
    if (std::isfinite(v)) Codec<F>::write(w, v);
    else w.null();
  }
  static Result<F> read(Reader& r) { return Codec<F>::read(r); }
};

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static Result<std::string> read(Reader& r) { return r.read_string(); }
};

template <typename T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
  static Result<std::optional<T>> read(Reader& r) {
    auto is_null = r.read_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return std::optional<T>{};
    auto v = Codec<T>::read(r);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }
};

// Lists, the byte list (std::vector<std::uint8_t>) among them: an array of the elements in order.
template <typename T>
struct Codec<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static Result<std::vector<T>> read(Reader& r) {
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    std::vector<T> out;
    bool first = true;
    while (true) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return out;
      auto e = Codec<T>::read(r);
      if (!e) return std::unexpected(e.error());
      out.push_back(std::move(*e));
    }
  }
};

// How a map key is written as a member name (`to_name`) and read back from one (`from_name`,
// failing at the reader's position).
template <typename K, typename = void>
struct KeyCodec;  // no form: a key type must provide one

template <>
struct KeyCodec<std::string> {
  static const std::string& to_name(const std::string& key) { return key; }
  static Result<std::string> from_name(Reader&, std::string name) { return name; }
};

// Integer keys as their decimal text ("16"), read back by the integer's own rules.
template <typename K>
struct KeyCodec<K, std::enable_if_t<std::is_integral_v<K> && !std::is_same_v<K, bool> && !std::is_same_v<K, char>>> {
  static std::string to_name(K key) { return std::to_string(key); }
  static Result<K> from_name(Reader& r, const std::string& name) {
    Reader text(name);
    auto key = Codec<K>::read(text);
    if (key && text.finish()) return key;
    return std::unexpected(r.data_error(key ? "invalid number" : key.error().message));
  }
};

// A map: one member per entry, named by its key; a repeated name keeps its last value.
template <typename K, typename T>
struct Codec<std::map<K, T>> {
  static void write(Writer& w, const std::map<K, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(KeyCodec<K>::to_name(k));
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static Result<std::map<K, T>> read(Reader& r) {
    if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
    std::map<K, T> out;
    bool first = true;
    while (true) {
      auto name = r.next_key(first);
      if (!name) return std::unexpected(name.error());
      if (!*name) return out;
      auto key = KeyCodec<K>::from_name(r, std::move(**name));
      if (!key) return std::unexpected(key.error());
      auto e = Codec<T>::read(r);
      if (!e) return std::unexpected(e.error());
      out.insert_or_assign(std::move(*key), std::move(*e));
    }
  }
};

// Any JSON: itself, compact, object members in ascending byte order of their names.
template <>
struct Codec<Value> {
  static void write(Writer& w, const Value& v);
  static Result<Value> read(Reader& r) { return r.parse_value(); }
};

// A date and time in UTC, with nanosecond resolution.
using UtcTimestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z".
std::string format_timestamp(UtcTimestamp t);
// RFC 3339 with any offset within 24 hours ('T', 't' or ' ' between date and time; whitespace may
// follow); none when the text does not parse.
std::optional<UtcTimestamp> parse_timestamp(std::string_view text);

template <>
struct Codec<UtcTimestamp> {
  static void write(Writer& w, const UtcTimestamp& v) { w.string(format_timestamp(v)); }
  static Result<UtcTimestamp> read(Reader& r);
};

// --- helpers for the forms of other types ---

// A type without data, written as null: only null reads ("invalid type: map, expected <expected>").
template <typename T>
Result<T> read_unit(Reader& r, std::string_view expected) {
  auto is_null = r.read_null();
  if (!is_null) return std::unexpected(is_null.error());
  if (!*is_null) return std::unexpected(r.invalid_type(expected));
  return T{};
}

// An enumeration stored as the number of its variant: only the declared numbers are accepted;
// the failure names the number read and the declared ones ("expected 0 or 1").
Result<std::uint64_t> read_int_enum(Reader& r, std::span<const std::uint64_t> declared, std::string_view type_name);

// A flag set stored as its bits: any bit outside `valid_bits` fails ("expected valid bit representation").
Result<std::uint64_t> read_flag_bits(Reader& r, std::uint64_t max, std::uint64_t valid_bits, std::string_view type_name);

// One member of a record, in declaration order.
struct Member {
  std::string_view name;
  bool optional = false;     // absent when missing from the object form
  bool has_default = false;  // takes its declared default when missing (the caller pre-sets it)
};

// Reads a record in its object or its array form. `read_member(index)` reads member `index`'s
// value at the cursor; members not seen keep what the caller pre-set. Unknown members are
// skipped; repeated, missing and extra members fail with the record texts of the store format.
template <typename ReadMember>
Result<void> read_record(Reader& r, std::string_view record_name, std::span<const Member> members,
                         ReadMember&& read_member);

// Writes a record: `write_member(index)` writes member `index`'s value after its name.
template <typename WriteMember>
void write_record(Writer& w, std::span<const Member> members, WriteMember&& write_member) {
  w.begin_object();
  for (std::size_t i = 0; i < members.size(); ++i) {
    w.key(members[i].name);
    write_member(i);
  }
  w.end_object();
}

namespace detail {
Result<void> finish_record_object(Reader& r, std::span<const Member> members, const std::vector<bool>& seen);
std::string array_length_text(std::size_t read, std::string_view record_name, std::size_t members);
ReadError trailing_in_array(Reader& r);
}  // namespace detail

template <typename ReadMember>
Result<void> read_record(Reader& r, std::string_view record_name, std::span<const Member> members,
                         ReadMember&& read_member) {
  const std::string expected = "struct " + std::string(record_name);
  const char kind = r.peek_kind();
  if (kind == '[') {
    if (auto b = r.begin_array(expected); !b) return b;
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        for (std::size_t k = i; k < members.size(); ++k) {
          if (!members[k].has_default) {
            return std::unexpected(r.data_error(detail::array_length_text(i, record_name, members.size())));
          }
        }
        return {};
      }
      if (auto m = read_member(i); !m) return m;
    }
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(detail::trailing_in_array(r));
    return {};
  }
  if (auto b = r.begin_object(expected); !b) return b;
  std::vector<bool> seen(members.size(), false);
  bool first = true;
  while (true) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    std::size_t index = members.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].name == **key) {
        index = i;
        break;
      }
    }
    if (index == members.size()) {
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    if (seen[index]) return std::unexpected(r.data_error("duplicate field `" + **key + "`"));
    seen[index] = true;
    if (auto m = read_member(index); !m) return m;
  }
  return detail::finish_record_object(r, members, seen);
}

}  // namespace sorvik_utils::json::codec

namespace sorvik_utils::json {
using codec::Codec;

// The compact form of `value` appended to `out`; the writer's failure text, if any.
template <typename T>
std::optional<std::string> encode_into(std::string& out, const T& value) {
  Writer w(out);
  Codec<T>::write(w, value);
  return w.error();
}

// The compact form of `value` as a text of its own, or the writer's failure text.
template <typename T>
std::expected<std::string, std::string> encode(const T& value) {
  std::string out;
  if (auto failure = encode_into(out, value)) return std::unexpected(std::move(*failure));
  return out;
}

// Reads `bytes` whole as one T: whitespace around it only.
template <typename T>
reader::Result<T> decode_from(std::string_view bytes) {
  Reader r(bytes);
  auto v = Codec<T>::read(r);
  if (!v) return v;
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return v;
}
}  // namespace sorvik_utils::json

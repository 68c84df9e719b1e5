/*
 * Turns the bytes of a legacy property list into an owned libplist tree and reads typed values out
 * of it. A file is size-checked, loaded and passed to read_bytes, which picks the parser from the
 * first bytes. The value readers and read_record then borrow nodes of that tree, so the tree must
 * outlive them. Failures come back as ReaderError values, while a value of the wrong kind is
 * simply none.
 */
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/plist_reader.h"

#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/text_plist.h"
#include "sorvik_utils/fs/read_file.h"
#include "tessa_prefs/plist_bytes.h"

namespace sorvik_runtime::store::legacy_importer::plist_reader {

namespace {

// 64 × 2^20 = 67,108,864 bytes, well below 2^32, so the cast to a 32-bit length in read_bytes
// loses nothing.
constexpr std::size_t kMaxFileBytes = 64u << 20;

std::string_view kind_debug_name(ReaderError::Kind kind) {
  switch (kind) {
    case ReaderError::Kind::Io: return "Io";
    case ReaderError::Kind::Malformed: return "Malformed";
    case ReaderError::Kind::UnexpectedValue: return "UnexpectedValue";
    case ReaderError::Kind::InvalidType: return "InvalidType";
    case ReaderError::Kind::MissingField: return "MissingField";
    case ReaderError::Kind::DuplicateField: return "DuplicateField";
    case ReaderError::Kind::Writer: return "Writer";
  }
  // Reached only by a value outside the enumeration.
  return "Unknown";
}

ReaderError malformed(std::string detail) { return {ReaderError::Kind::Malformed, std::move(detail)}; }

// substr clamps to the length of `s`, so an input shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The XML form starts with a declaration, a doctype or the plist element itself, after an
// optional byte-order mark and white space; a text-form root may start with "<" too (data).
bool looks_like_xml(std::string_view bytes) {
  // Only this local view is trimmed; the parser later gets the bytes with mark and white space
  // still in place.
  if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
  while (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\t' || bytes.front() == '\n' || bytes.front() == '\r')) {
    bytes.remove_prefix(1);
  }
  // A data root in the text form, such as <0fbd77>, has a hex digit after the bracket, matches
  // none of these and goes to the text parser.
  return starts_with(bytes, "<?") || starts_with(bytes, "<!") || starts_with(bytes, "<plist");
}

// libplist 2.2 holds every integer as 64 bits and marks the ones above the signed range; only
// its XML writer shows the mark, as the sign of the written number.
bool written_negative(plist_t value) {
  // Writes the single value out as XML and looks for a minus sign right after the integer tag. The
  // buffer belongs to libplist and is released with its own function; no buffer counts as not
  // negative.
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(value, &xml, &length);
  if (xml == nullptr) return false;
  const bool negative = std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
  plist_to_xml_free(xml);
  return negative;
}

// The raw 64 bits and how to read them: -1 is held as bits 2^64 - 1 with `negative` true, while
// the unsigned number 2^64 - 1 has the same bits with `negative` false.
struct Integer {
  std::uint64_t bits;
  bool negative;
};

std::optional<Integer> integer(plist_t value) {
  if (!is(value, PLIST_UINT)) return std::nullopt;
  std::uint64_t bits = 0;
  plist_get_uint_val(value, &bits);
  // The cheap range test comes first: a negative number has its top bit set, so values up to 2^63
  // - 1 never need the XML round trip.
  const bool negative = bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && written_negative(value);
  return Integer{bits, negative};
}

}  // namespace

std::string ReaderError::text() const {
  switch (kind) {
    case Kind::Io: return "I/O error: " + detail;
    case Kind::Malformed: return "malformed property list: " + detail;
    case Kind::UnexpectedValue: return "unexpected value: " + detail;
    case Kind::InvalidType: return "invalid type: " + detail;
    case Kind::MissingField: return "missing field `" + detail + "`";
    case Kind::DuplicateField: return "duplicate field `" + detail + "`";
    case Kind::Writer: return "property list writer: " + detail;
  }
  return detail;
}

std::string ReaderError::debug() const { return fmt::format("{}(\"{}\")", kind_debug_name(kind), detail); }

namespace {

// libplist aborts when a text holding a zero byte is read out of its tree: such a file is refused.
std::expected<OwnedPlist, ReaderError> checked(OwnedPlist tree) {
  // On refusal the tree is freed here, as `tree` owns it.
  if (tessa_prefs::holds_zero_byte_text(static_cast<plist_t>(tree.get()))) return std::unexpected(malformed("a text holds a zero byte"));
  return tree;
}

}  // namespace

std::expected<OwnedPlist, ReaderError> read_bytes(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(malformed("empty input"));
  if (bytes.size() > kMaxFileBytes) return std::unexpected(malformed("input larger than 64 MiB"));
  plist_t root = nullptr;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // The binary mark is tested first, then XML; whatever matches neither is taken as the text form,
  // so unrecognized content is reported as a text parse failure.
  if (starts_with(bytes, "bplist")) {
    plist_from_bin(bytes.data(), length, &root);
    // A root still null is the sign of failure for both libplist parsers.
    if (root == nullptr) return std::unexpected(malformed("not a valid binary property list"));
    return checked(OwnedPlist(root));
  }
  if (looks_like_xml(bytes)) {
    plist_from_xml(bytes.data(), length, &root);
    if (root == nullptr) return std::unexpected(malformed("not a valid XML property list"));
    return checked(OwnedPlist(root));
  }
  auto parsed = text_plist::parse(bytes);
  if (!parsed) return std::unexpected(malformed(std::move(parsed.error())));
  return std::move(*parsed);
}

// The size is checked before reading so that an oversized file is never loaded; read_bytes checks
// the bytes again, which covers a file that grew in between. A missing file ends as Io with the
// system's message and number.
std::expected<OwnedPlist, ReaderError> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ReaderError{ReaderError::Kind::Io, fmt::format("{} (os error {})", ec.message(), ec.value())});
  if (size > kMaxFileBytes) return std::unexpected(malformed("input larger than 64 MiB"));
  auto bytes = sorvik_utils::fs::read_file(path);
  if (!bytes) {
    return std::unexpected(
        ReaderError{ReaderError::Kind::Io, fmt::format("{} (os error {})", bytes.error().message(), bytes.error().value())});
  }
  return read_bytes(*bytes);
}

std::string_view kind_name(plist_t value) {
  // Lets error texts be built for an absent member as well.
  if (value == nullptr) return "nothing";
  switch (plist_get_node_type(value)) {
    case PLIST_ARRAY: return "array";
    case PLIST_DICT: return "dictionary";
    case PLIST_BOOLEAN: return "boolean";
    case PLIST_DATA: return "data";
    case PLIST_DATE: return "date";
    case PLIST_REAL: return "real";
    case PLIST_UINT: return "integer";
    case PLIST_STRING: return "string";
    case PLIST_UID: return "uid";
    default: return "value";
  }
}

// Accepts null, so the result of a failed member lookup can be passed straight to any of the value
// readers.
bool is(plist_t value, plist_type kind) { return value != nullptr && plist_get_node_type(value) == kind; }

std::optional<bool> boolean(plist_t value) {
  if (!is(value, PLIST_BOOLEAN)) return std::nullopt;
  std::uint8_t b = 0;
  plist_get_bool_val(value, &b);
  return b != 0;
}

std::optional<double> real(plist_t value) {
  if (!is(value, PLIST_REAL)) return std::nullopt;
  double d = 0;
  plist_get_real_val(value, &d);
  return d;
}

std::optional<std::string> string(plist_t value) {
  if (!is(value, PLIST_STRING)) return std::nullopt;
  char* raw = nullptr;
  plist_get_string_val(value, &raw);
  // The value is already known to be a string, so no buffer is read as empty text rather than as
  // none.
  if (raw == nullptr) return std::string();
  std::string out(raw);
  // libplist hands out a copy that the caller must free.
  std::free(raw);
  return out;
}

std::optional<std::int64_t> signed_integer(plist_t value) {
  auto i = integer(value);
  if (!i) return std::nullopt;
  // Bits above 2^63 - 1 pass only when marked negative: 2^64 - 1 with the mark casts to -1, but a
  // positive 2^63 does not fit and gives none.
  if (i->bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && !i->negative) return std::nullopt;
  return static_cast<std::int64_t>(i->bits);
}

std::optional<std::uint64_t> unsigned_integer(plist_t value) {
  auto i = integer(value);
  if (!i || i->negative) return std::nullopt;
  return i->bits;
}

std::optional<std::string> integer_text(plist_t value) {
  auto i = integer(value);
  if (!i) return std::nullopt;
  return i->negative ? fmt::format("{}", static_cast<std::int64_t>(i->bits)) : fmt::format("{}", i->bits);
}

// Searches depth first and stops at the first UID found; the recursion goes as deep as the value
// is nested.
bool holds_uid(plist_t value) {
  if (value == nullptr) return false;
  switch (plist_get_node_type(value)) {
    case PLIST_UID: return true;
    case PLIST_ARRAY:
      for (std::uint32_t i = 0, n = plist_array_get_size(value); i < n; ++i) {
        if (holds_uid(plist_array_get_item(value, i))) return true;
      }
      return false;
    case PLIST_DICT: {
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(value, &it);
      bool found = false;
      while (!found) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(value, it, &key, &item);
        // The key is a copy and is freed unread; the item belongs to the tree and must not be
        // freed.
        std::free(key);
        // A null item marks the end of the dictionary.
        if (item == nullptr) break;
        found = holds_uid(item);
      }
      std::free(it);
      return found;
    }
    default: return false;
  }
}

ReaderError invalid_type(plist_t value, std::string_view expected) {
  return {ReaderError::Kind::InvalidType, fmt::format("{}, expected {}", kind_name(value), expected)};
}

std::expected<void, ReaderError> read_record(plist_t value, std::string_view expected, std::span<const Field> fields,
                                             const FieldDecoder& decode) {
  if (!is(value, PLIST_DICT)) {
    return std::unexpected(ReaderError{ReaderError::Kind::UnexpectedValue, fmt::format("{}, expected {}", kind_name(value), expected)});
  }
  std::vector<bool> seen(fields.size(), false);
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(value, &it);
  // Starts as success; the first duplicate or decoder failure turns it into an error and ends the
  // loop.
  std::expected<void, ReaderError> result;
  while (result) {
    char* raw_key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(value, it, &raw_key, &item);
    if (item == nullptr) {
      std::free(raw_key);
      break;
    }
    // Copied so that the raw buffer can be freed before the decoder runs.
    const std::string key = raw_key != nullptr ? raw_key : "";
    std::free(raw_key);
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // A key that matches no field runs through the loop without effect, which is how unknown
      // keys are skipped.
      if (fields[f].key != key) continue;
      if (seen[f]) {
        result = std::unexpected(ReaderError{ReaderError::Kind::DuplicateField, key});
      } else {
        seen[f] = true;
        result = decode(f, item);
      }
      break;
    }
  }
  // Both ways out of the loop arrive here, so the iterator is released on failure too.
  std::free(it);
  if (!result) return result;
  // Checked only after the whole dictionary was read, so a bad value is reported ahead of a
  // missing field.
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (fields[f].required && !seen[f]) return std::unexpected(ReaderError{ReaderError::Kind::MissingField, std::string(fields[f].key)});
  }
  return {};
}

}  // namespace sorvik_runtime::store::legacy_importer::plist_reader

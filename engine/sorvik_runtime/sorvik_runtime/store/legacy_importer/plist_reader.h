// The property-list reader of the previous generation's files: binary, XML and old text form,
// told apart by their first bytes, read whole into an owned libplist tree; the kind tests of its
// values (integers keep their sign, which libplist 2.2 only shows in its XML form); and the rules
// by which a dictionary is read as a typed legacy record. Plain functions, no state, no logging.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <plist/plist.h>

namespace sorvik_runtime::store::legacy_importer::plist_reader {

struct PlistFree {
  void operator()(void* node) const {
    if (node != nullptr) plist_free(static_cast<plist_t>(node));
  }
};
// A tree the caller owns; `get()` lends its root.
using OwnedPlist = std::unique_ptr<void, PlistFree>;

struct ReaderError {
  enum class Kind { Io, Malformed, UnexpectedValue, InvalidType, MissingField, DuplicateField, Writer };
  Kind kind = Kind::Malformed;
  std::string detail;  // the OS error, the parse failure, the key, or "<kind>, expected <what>"

  // "I/O error: ...", "malformed property list: ...", "unexpected value: ...", "invalid type:
  // ...", "missing field `G`", "duplicate field `label`", "property list writer: ...".
  std::string text() const;
  // The kind's name and the detail, e.g. MissingField("G").
  std::string debug() const;
};

// One property list in any of the three encodings. Files over 64 MiB are refused as malformed:
// the legacy files are a few kilobytes and the parser takes 32-bit lengths.
std::expected<OwnedPlist, ReaderError> read_bytes(std::string_view bytes);
std::expected<OwnedPlist, ReaderError> read_file(const std::filesystem::path& path);

// "array", "dictionary", "boolean", "data", "date", "real", "integer", "string", "uid".
std::string_view kind_name(plist_t value);
bool is(plist_t value, plist_type kind);

// Each gives the value only when it is of exactly that kind (never converted from another).
std::optional<bool> boolean(plist_t value);
std::optional<double> real(plist_t value);
std::optional<std::string> string(plist_t value);
// An integer within the signed 64-bit range.
std::optional<std::int64_t> signed_integer(plist_t value);
// An integer from 0 to 2^64 - 1 (a negative integer is none).
std::optional<std::uint64_t> unsigned_integer(plist_t value);
// The integer as written in the file, for log lines; none for another kind.
std::optional<std::string> integer_text(plist_t value);

// True when a UID is anywhere inside `value` (the XML form cannot hold one).
bool holds_uid(plist_t value);

// A member of a typed legacy record, in declaration order.
struct Field {
  std::string_view key;
  bool required;
};
using FieldDecoder = std::function<std::expected<void, ReaderError>(std::size_t field, plist_t value)>;

// Reads `value` as a record: it must be a dictionary (else UnexpectedValue, "<kind>, expected
// <expected>"); its keys are visited in file order, a record key seen twice fails with
// DuplicateField, a record key seen first is handed to `decode` with its field's index, other keys
// are skipped; then the first required field missing, in declaration order, fails with
// MissingField. The first failure ends the read.
std::expected<void, ReaderError> read_record(plist_t value, std::string_view expected, std::span<const Field> fields,
                                             const FieldDecoder& decode);

// InvalidType: "<kind of value>, expected <expected>".
ReaderError invalid_type(plist_t value, std::string_view expected);

}  // namespace sorvik_runtime::store::legacy_importer::plist_reader

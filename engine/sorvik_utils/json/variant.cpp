/*
 * Reads the name of an enumeration's variant from a JSON reader, either as a bare string or as the
 * member name of an object. In the object form the reader is left in front of the data; the caller
 * reads that and then closes the object here. Failures start as the reader's data errors, and
 * those about syntax or early end of input get their category changed.
 */
#include "sorvik_utils/json/variant.h"

namespace sorvik_utils::json::variant {

namespace {

ReadError syntax(Reader& r, std::string message) {
  auto e = r.data_error(std::move(message));
  e.category = reader::Category::Syntax;
  return e;
}

// Gives `names.size()` when the name is not listed; callers must test for that before indexing.
std::size_t find(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

}  // namespace

std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown variant `" + std::string(name) + "`, expected ";
  if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// `carries` runs parallel to `names`, so it must hold an entry for each name.
codec::Result<VariantTag> read_tag(Reader& r, std::span<const std::string_view> names, std::span<const Carries> carries) {
  const char kind = r.peek_kind();
  if (kind == '\0') {
    auto e = r.data_error("EOF while parsing a value");
    e.category = reader::Category::Eof;
    return std::unexpected(e);
  }
  if (kind == '"') {
    auto name = r.read_string();
    if (!name) return std::unexpected(name.error());
    const std::size_t i = find(names, *name);
    if (i == names.size()) return std::unexpected(r.data_error(unknown_variant_text(*name, names)));
    if (carries[i] != Carries::Nothing) {
      return std::unexpected(r.data_error(std::string("invalid type: unit variant, expected ") +
                                          (carries[i] == Carries::OneValue ? "newtype variant" : "struct variant")));
    }
    // The string was the whole value, so there is no object to close.
    return VariantTag{i, false};
  }
  if (kind != '{') return std::unexpected(syntax(r, "expected value"));
  if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
  bool first = true;
  auto key = r.next_key(first);
  if (!key) return std::unexpected(key.error());
  // An empty object names no variant.
  if (!*key) return std::unexpected(syntax(r, "expected value"));
  const std::size_t i = find(names, **key);
  if (i == names.size()) return std::unexpected(r.data_error(unknown_variant_text(**key, names)));
  return VariantTag{i, true};
}

codec::Result<void> close_tagged(Reader& r) {
  const char kind = r.peek_kind();
  if (kind == '\0') {
    auto e = r.data_error("EOF while parsing an object");
    e.category = reader::Category::Eof;
    return std::unexpected(e);
  }
  if (kind != '}') return std::unexpected(syntax(r, "expected value"));
  // One member has already been read, so the reader must not treat the next key as the first. The
  // check above leaves only the closing brace to meet.
  bool first = false;
  auto closed = r.next_key(first);  // consumes the brace and gives back its nesting unit
  if (!closed) return std::unexpected(closed.error());
  return {};
}

}  // namespace sorvik_utils::json::variant

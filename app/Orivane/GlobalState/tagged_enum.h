// The JSON rule of the application's tagged enums. A variant without payload is written as its
// name; one with payload as {"<name>": payload}. Reading takes the name string only for a
// variant without payload; in the object form, members naming no variant are ignored, exactly one
// must remain and it must have a payload, whose own failure is reported unchanged. Everything
// else fails with "Expected one of the following: [...]" at the value's place.
//
// An enum E gives `static std::span<const CoreVariant> variants()` in declaration order,
// `std::size_t variantIndex() const`, `void writePayload(Writer&) const` for its payload variants
// and `static codec::Result<E> fromCoreValue(const CoreValue&)`, where the payload is present
// exactly when the variant has a payload type.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sorvik_utils/json/codec.h"

namespace app::orivane {

struct CoreVariant {
  std::string_view id;
  std::optional<std::string_view> valueType;  // the payload's short name; none without payload
};

struct CoreValue {
  std::size_t index = 0;  // into the enum's variants
  const sorvik_utils::json::Value* value = nullptr;
};

namespace tagged_enum {

// "Expected one of the following: [\"Left\", \"{ \\\"Other\\\": <UInt8> }\"]".
std::string mismatch_text(std::span<const CoreVariant> variants);

// The variant a parsed value names by the rule, or none.
std::optional<CoreValue> core_value(const sorvik_utils::json::Value& value, std::span<const CoreVariant> variants);

// The payload read as P, a failure passing unchanged.
template <typename P>
sorvik_utils::json::codec::Result<P> payload(const sorvik_utils::json::Value& value) {
  std::string text;
  sorvik_utils::json::encode_into(text, value);
  return sorvik_utils::json::decode_from<P>(text);
}

template <typename E>
void write(sorvik_utils::json::Writer& w, const E& e) {
  const CoreVariant& variant = E::variants()[e.variantIndex()];
  if (!variant.valueType) {
    w.string(variant.id);
    return;
  }
  w.begin_object();
  w.key(variant.id);
  e.writePayload(w);
  w.end_object();
}

template <typename E>
sorvik_utils::json::codec::Result<E> read(sorvik_utils::json::Reader& r) {
  // Placed on the value's first byte, as the reader places its own refusals of a value.
  const bool at_value = r.peek_kind() != 0;
  auto mismatch = r.data_error(mismatch_text(E::variants()));
  if (at_value) ++mismatch.column;
  auto value = r.parse_value();
  if (!value) return std::unexpected(value.error());
  auto core = core_value(*value, E::variants());
  if (!core) return std::unexpected(std::move(mismatch));
  return E::fromCoreValue(*core);
}

}  // namespace tagged_enum
}  // namespace app::orivane

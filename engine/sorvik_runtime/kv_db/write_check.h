// What a write must satisfy so that the store file it ends up in can be opened again: the keypath
// and all text of the value are UTF-8 (the file is JSON text), and the value nests at most
// kMaxValueNesting arrays and objects: one level fewer than the file reader takes, because in the
// file every value sits inside the top-level object. The inner store checks before it stores, so
// a refused write changes nothing and notifies no one. Pure functions; any thread.
#pragma once

#include <expected>
#include <string_view>

#include "sorvik_runtime/kv_db/error.h"

namespace kv_db::write_check {

inline constexpr int kMaxValueNesting = 126;

// Bytes made by the store's own writer (typed writes). A failure is SerializationError whose text
// names the keypath and never quotes the value.
std::expected<void, error::Error> check_encoded(std::string_view keypath, std::string_view bytes);

// Bytes handed in by a caller (raw writes): they must read as one JSON value (the reader checks
// that strings are UTF-8) and nest no deeper than above, else DeserializationError with the
// reader's text, "recursion limit exceeded" for the nesting. A keypath that is not UTF-8 is
// SerializationError, as for check_encoded.
std::expected<void, error::Error> check_raw(std::string_view keypath, std::string_view bytes);

}  // namespace kv_db::write_check

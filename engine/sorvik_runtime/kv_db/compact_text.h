// Recognises stored values that the compact writer would print back unchanged after reading them,
// so that a flush can copy their bytes instead of reading each one into a tree and printing it.
#pragma once

#include <string_view>

namespace kv_db::compact_text {

// True when `bytes` is one well-formed JSON value whose text is exactly what reading it and
// writing it compactly gives: no whitespace, object members in strictly ascending byte order of
// names that carry no escapes, only the writer's own string escapes, integers without sign or
// leading zeros beyond the reader's, floats in the writer's shortest text, and at most 64 levels
// of nesting. False says nothing about whether the bytes are JSON at all.
bool is_canonical(std::string_view bytes);

}  // namespace kv_db::compact_text

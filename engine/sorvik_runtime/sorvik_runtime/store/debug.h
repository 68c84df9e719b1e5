// The debug node ("debug"): the EDID-dump switch and the cursor-rendering mode. Never synced.
#pragma once

#include <cstdint>

#include "sorvik_runtime/sorvik_runtime/store/code_enum.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::debug {

// What the three modes mean is decided by the code that acts on them; the node only stores them.
enum class CursorRendering : std::uint8_t { Mode0 = 0, Mode1 = 1, Mode2 = 2 };
SORVIK_STORED_CODES(CursorRendering, 0, 1, 2)
inline type_info::TypeInfo ffi_type(std::type_identity<CursorRendering>) {
  return type_info::custom("sorvik_runtime::store::debug::CursorRendering");
}

// Declared order is the reset order: cursor_rendering first.
#define SORVIK_DEBUG_KEYS(P, N)                                                 \
  P(cursor_rendering, CursorRendering, Temporary, None, CursorRendering::Mode0) \
  P(dump_vexa_edid, bool, Persistent, None, false)

class Debug : public node::NodeBase {
  SORVIK_NODE_DECLARE(Debug)
  SORVIK_DEBUG_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)
};

}  // namespace sorvik_runtime::store::debug

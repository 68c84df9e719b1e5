// FocusedInputField ("focused_input_field"): the text-input field that has focus on the tablet
// side's peer: its identifier, text, selected range, frame, focus flag and a generation number.
// Every key is temporary (memory only) and published by the server side, so each opening of the
// schema starts them from their defaults; the node writes no default records. Values are stored
// and observed without interpretation.
#pragma once

#include <cstdint>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_runtime/sorvik_runtime/store/types.h"

namespace sorvik_statesync_tovel::focused_input_field {

// In reset and synced-list order. The range location is signed, its length unsigned.
#define SORVIK_FOCUSED_INPUT_FIELD_KEYS(P, N)                                                   \
  P(generation, std::uint32_t, Temporary, Server, 0)                                            \
  P(is_focused, bool, Temporary, Server, false)                                                 \
  P(id, std::string, Temporary, Server, "")                                                     \
  P(text, std::string, Temporary, Server, "")                                                   \
  P(frame, ::sorvik_runtime::store::types::Rect, Temporary, Server, ::sorvik_runtime::store::types::Rect{}) \
  P(selected_text_range_location, std::int32_t, Temporary, Server, 0)                           \
  P(selected_text_range_length, std::uint32_t, Temporary, Server, 0)

class FocusedInputField : public ::sorvik_runtime::store::node::NodeBase {
  SORVIK_NODE_DECLARE(FocusedInputField)
  SORVIK_FOCUSED_INPUT_FIELD_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)
};

}  // namespace sorvik_statesync_tovel::focused_input_field

namespace sorvik_statesync_tovel {
using focused_input_field::FocusedInputField;
}

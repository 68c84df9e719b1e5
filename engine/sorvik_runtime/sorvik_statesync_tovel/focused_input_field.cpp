/*
 * Expands the key list into the member definitions of the node class.
 */
#include "sorvik_runtime/sorvik_statesync_tovel/focused_input_field.h"

namespace sorvik_statesync_tovel::focused_input_field {

SORVIK_NODE_DEFINE_PLAIN(FocusedInputField, SORVIK_FOCUSED_INPUT_FIELD_KEYS)

}  // namespace sorvik_statesync_tovel::focused_input_field

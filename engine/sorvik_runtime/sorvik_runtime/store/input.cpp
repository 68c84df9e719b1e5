/*
 * Expands the key list of input.h into the Input node's definitions.
 */
#include "sorvik_runtime/sorvik_runtime/store/input.h"

namespace sorvik_runtime::store::input {

SORVIK_NODE_DEFINE_PLAIN(Input, SORVIK_INPUT_KEYS)

}  // namespace sorvik_runtime::store::input

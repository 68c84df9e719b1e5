/*
 * Expands the debug node's key list into its member definitions.
 */
#include "sorvik_runtime/sorvik_runtime/store/debug.h"

namespace sorvik_runtime::store::debug {

SORVIK_NODE_DEFINE_PLAIN(Debug, SORVIK_DEBUG_KEYS)

}  // namespace sorvik_runtime::store::debug

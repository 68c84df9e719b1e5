/*
 * Expands the key list from the header into the Orivane node's definitions.
 */
#include "sorvik_runtime/sorvik_runtime/store/orivane.h"

namespace sorvik_runtime::store::orivane {

SORVIK_NODE_DEFINE_PLAIN(Orivane, SORVIK_ORIVANE_KEYS)

}  // namespace sorvik_runtime::store::orivane

/*
 * Expands the user node's key list into its out-of-line definitions.
 */
#include "sorvik_runtime/sorvik_runtime/store/user.h"

namespace sorvik_runtime::store::user {

SORVIK_NODE_DEFINE_PLAIN(User, SORVIK_USER_KEYS)

}  // namespace sorvik_runtime::store::user

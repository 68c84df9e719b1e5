/*
 * Defines the battery node's members from its key list.
 */
#include "sorvik_runtime/sorvik_runtime/store/battery.h"

namespace sorvik_runtime::store::battery {

SORVIK_NODE_DEFINE_PLAIN(Battery, SORVIK_BATTERY_KEYS)

}  // namespace sorvik_runtime::store::battery

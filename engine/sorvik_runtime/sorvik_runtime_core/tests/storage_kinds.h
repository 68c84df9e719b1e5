// One-letter names for the two storage kinds, so tables of keys stay one line a key.
#pragma once

#include "sorvik_runtime/sorvik_runtime_core/store/inner_store.h"

namespace sorvik_runtime_core::testing {

inline constexpr auto P = store::StorageKind::Persistent;
inline constexpr auto T = store::StorageKind::Temporary;

}  // namespace sorvik_runtime_core::testing

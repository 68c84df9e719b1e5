// Small helpers for the record codecs of the state tree's value types.
#pragma once

#include <utility>

#include "sorvik_utils/json/codec.h"

namespace sorvik_runtime::store::record_io {

// Reads one T at the cursor into `out`.
template <typename T>
sorvik_utils::json::codec::Result<void> read_into(sorvik_utils::json::Reader& r, T& out) {
  auto v = sorvik_utils::json::Codec<T>::read(r);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

}  // namespace sorvik_runtime::store::record_io

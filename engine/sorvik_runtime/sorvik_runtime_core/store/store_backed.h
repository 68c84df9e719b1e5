// StoreBacked: the StateStore a node or root of a state tree was built over. Every node holds its
// own handle of the same inner store (StateStore::share), so a node and its root see one store.
#pragma once

#include "sorvik_runtime/sorvik_runtime_core/store.h"

namespace sorvik_runtime_core::store::store_backed {

class StoreBacked {
 public:
  virtual ~StoreBacked() = default;
  virtual const StateStore& store_ref() const = 0;
  virtual StateStore& store_mut() = 0;
};

}  // namespace sorvik_runtime_core::store::store_backed

namespace sorvik_runtime_core::store {
using store_backed::StoreBacked;
}

// The records behind the opaque C handles of subscribers, filtered observers, multi-subscribers
// and property iterators. Each holds its runtime weakly (the runtime link) together with the
// runtime's lifeline, so that a runtime freed while one of them is in use ends it cleanly.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/keypath/iter.h"
#include "sorvik_runtime/sorvik_runtime_core/observe/observer.h"

namespace sorvik_runtime_core::ffi::handles {

// Empty until the constructing export sets it.
struct RuntimeLink {
  std::weak_ptr<runtime::Runtime> runtime;
  runtime::Lifeline lifeline;

  static RuntimeLink to(const std::shared_ptr<runtime::Runtime>& r) { return RuntimeLink{r, r->lifeline()}; }
};

struct MultiSource {
  observe::Observer observer;
  bool closed = false;  // its closing was reported; it is not waited on again
};

}  // namespace sorvik_runtime_core::ffi::handles

// The observer is dropped (its registration ends) once the runtime is found gone.
struct sorvik_runtime_subscriber {
  std::optional<sorvik_runtime_core::observe::Observer> observer;
  sorvik_runtime_core::ffi::handles::RuntimeLink link;
};

struct sorvik_runtime_filtered_observer {
  std::optional<sorvik_runtime_core::observe::FilteredObserver> observer;
  sorvik_runtime_core::ffi::handles::RuntimeLink link;
};

struct sorvik_runtime_iter {
  sorvik_runtime_core::keypath::Iter entries;
  sorvik_runtime_core::ffi::handles::RuntimeLink link;
};

struct sorvik_statesync_multi_subscriber {
  std::vector<sorvik_runtime_core::ffi::handles::MultiSource> sources;
};

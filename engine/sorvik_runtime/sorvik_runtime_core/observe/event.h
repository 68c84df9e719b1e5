// One change of the store: the keypath written and the JSON bytes of the new value. Immutable;
// one allocation per notification is shared by every observer that receives it.
#pragma once

#include <memory>
#include <string>

namespace sorvik_runtime_core::observe::event {

struct Event {
  std::string keypath;
  std::string value;
  friend bool operator==(const Event&, const Event&) = default;
};

using SharedEvent = std::shared_ptr<const Event>;

inline bool operator==(const SharedEvent& shared, const Event& event) { return shared && *shared == event; }

}  // namespace sorvik_runtime_core::observe::event

namespace sorvik_runtime_core::observe {
using event::Event;
using event::SharedEvent;
}  // namespace sorvik_runtime_core::observe

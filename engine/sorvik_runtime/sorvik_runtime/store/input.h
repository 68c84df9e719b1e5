// The input node ("input"): the client's four touch-gesture switches, published by the client
// and kept persistently.
#pragma once

#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::input {

#define SORVIK_INPUT_KEYS(P, N)                        \
  P(pan_enabled, bool, Persistent, Client, true)       \
  P(pinch_enabled, bool, Persistent, Client, true)     \
  P(rotation_enabled, bool, Persistent, Client, true)  \
  P(tap_enabled, bool, Persistent, Client, true)

class Input : public node::NodeBase {
  SORVIK_NODE_DECLARE(Input)
  SORVIK_INPUT_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)
};

}  // namespace sorvik_runtime::store::input

// Automatic migration of changed defaults. A node tree built over an opened store but not yet
// reconciled with its code defaults is an UninitStateSync; its walk compares every default record
// ("__def__" + keypath, in the persistent database) with the node's current code default and, where
// they differ, with the stored value, and removes what should follow the new default or belongs
// to a property that no longer exists. The reset without force that follows writes the new
// defaults and records. The walk only removes (no change events), logs every problem under
// "sorvik_runtime_core::new_uninit" and never fails.
#pragma once

#include <concepts>
#include <utility>

#include "sorvik_runtime/sorvik_runtime_core/keypath.h"
#include "sorvik_runtime/sorvik_runtime_core/reset.h"
#include "sorvik_runtime/sorvik_runtime_core/store/inner_store.h"
#include "sorvik_runtime/sorvik_runtime_core/store/store_backed.h"

namespace sorvik_runtime_core::new_uninit {

// The walk over `store`'s default records, asking `node` (which answers full keypaths) for the
// current defaults. Runs on the calling thread; nobody else may use the store meanwhile.
void run_auto_migrations(store::inner_store::Store& store, const keypath::KeypathDefault& node);

template <typename Node>
concept MigratableNode = std::derived_from<Node, store::StoreBacked> && std::derived_from<Node, keypath::KeypathDefault>;

// A node tree (a root with all its nodes, or a node built as the root of its own store) whose
// stored values are not yet reconciled with the code defaults. Building it writes nothing.
// (Unconstrained, so that a node can name it in its own declaration while still incomplete.)
template <typename Node>
class UninitStateSync {
 public:
  explicit UninitStateSync(Node node) : node_(std::move(node)) {}

  void run_auto_migrations() {
    static_assert(MigratableNode<Node>, "the node must be StoreBacked and KeypathDefault");
    new_uninit::run_auto_migrations(*node_.store_ref().inner(), node_);
  }

  Node& node() { return node_; }
  Node into_inner() && { return std::move(node_); }

 private:
  Node node_;
};

// What a node's System::with_prefix does once the node is built: a node without a prefix is the
// root of its own store and runs its walk, then its reset without force; with a prefix it does
// neither, since its root covers it.
template <MigratableNode Node>
  requires std::derived_from<Node, reset::Reset>
Node finish_node(Node node, bool has_prefix) {
  if (has_prefix) return node;
  UninitStateSync<Node> uninit(std::move(node));
  uninit.run_auto_migrations();
  Node finished = std::move(uninit).into_inner();
  finished.reset(0);
  return finished;
}

}  // namespace sorvik_runtime_core::new_uninit

namespace sorvik_runtime_core {
using new_uninit::UninitStateSync;
}

// The package's AccessoriesWarehouse: the news of the download server kept in the main tree's node
// "accessories_warehouse". It holds a clone of the main root, which shares the caller's store.
// No lock and no thread of its own: a poll and a mark at the same time may interleave, and the last
// write stands. Store failures of the node throw (the exports turn them into code 3008).
#pragma once

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "tessa_accessories/whats_new.h"

namespace tessa_accessories {

class AccessoriesWarehouse {
 public:
  AccessoriesWarehouse(sorvik_runtime::store::GlobalState root, NewsSource source)
      : root_(std::move(root)), source_(std::move(source)) {}

  // Fetches the document and announces its news unless the user has seen it or it is announced
  // already. A failed fetch is logged and changes nothing; no source URL makes no request.
  void poll_network() const;
  // Moves the announced news into the seen timestamp, then clears the news (keeping the shop link).
  void mark_new_items_as_seen() const;

  const sorvik_runtime::store::GlobalState& root() const { return root_; }

 private:
  sorvik_runtime::store::GlobalState root_;
  NewsSource source_;
};

}  // namespace tessa_accessories

// The double-ended iterator over an owned list of entries that every iteration of a store
// returns. The list is complete when the iterator is made; pairs are moved out as they are taken.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sorvik_runtime/kv_db/kv.h"

namespace sorvik_runtime_core::keypath::iter {

class Iter {
 public:
  explicit Iter(std::vector<kv_db::KvPair> pairs, std::string prefix = {})
      : pairs_(std::move(pairs)), back_(pairs_.size()), prefix_(std::move(prefix)) {}

  // From the front, in list order; only pairs whose keypath begins with the prefix.
  std::optional<kv_db::KvPair> next() {
    while (front_ < back_) {
      auto& p = pairs_[front_++];
      if (passes(p)) return std::move(p);
    }
    return std::nullopt;
  }
  // From the back, in reverse order.
  std::optional<kv_db::KvPair> next_back() {
    while (back_ > front_) {
      auto& p = pairs_[--back_];
      if (passes(p)) return std::move(p);
    }
    return std::nullopt;
  }
  // Every remaining pair, in order.
  std::vector<kv_db::KvPair> collect() {
    std::vector<kv_db::KvPair> out;
    while (auto p = next()) out.push_back(std::move(*p));
    return out;
  }

 private:
  bool passes(const kv_db::KvPair& p) const {
    return p.key.size() >= prefix_.size() && p.key.compare(0, prefix_.size(), prefix_) == 0;
  }

  std::vector<kv_db::KvPair> pairs_;
  std::size_t front_ = 0;
  std::size_t back_;
  std::string prefix_;
};

}  // namespace sorvik_runtime_core::keypath::iter

namespace sorvik_runtime_core::keypath {
using iter::Iter;
}

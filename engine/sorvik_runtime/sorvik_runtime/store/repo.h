// The frame of a repository node: keys formed at run time below a required prefix, answered by
// the parent node's tables. A repository cannot be observed by itself (the parent's prefix covers
// it), runs no migrations and no reset at creation, and its forced reset removes every persistent
// entry whose keypath begins with the prefix text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::repo {

inline constexpr std::string_view kNeedsPrefix = "StateSync repos require a prefix";
inline constexpr std::string_view kNotObservable = "StateSync repos can't be observed";

class RepoBase : public virtual sorvik_runtime_core::store::StoreBacked,
                 public virtual sorvik_runtime_core::keypath::KeypathDefault,
                 public sorvik_runtime_core::reset::Reset,
                 public sorvik_runtime_core::observe::Observe {
 public:
  // Ends the process without a prefix.
  RepoBase(node::StateStore store, std::optional<std::string> prefix);
  RepoBase(const RepoBase&) = default;
  RepoBase(RepoBase&&) noexcept = default;
  RepoBase& operator=(const RepoBase&) = default;
  RepoBase& operator=(RepoBase&&) noexcept = default;

  const node::StateStore& store_ref() const override { return frame_.store(); }
  node::StateStore& store_mut() override { return frame_.store(); }
  // Not forced: nothing. Forced: removes the prefix's persistent entries, with no change events.
  void reset(std::uint8_t force) override;
  node::Observer observe() const override;
  node::Observer observe_key(std::string_view key) const override;
  std::vector<std::string> synced_keys(node::Origin) const override { return {}; }

  const std::string& prefix() const { return *frame_.prefix(); }

 protected:
  node::NodeFrame frame_;
};

}  // namespace sorvik_runtime::store::repo

/*
 * Guards the frame's prefix at construction, so prefix() can dereference it unchecked. Afterwards
 * a forced reset works on the store through that prefix, while both observe calls end in
 * node::fatal.
 */
#include "sorvik_runtime/sorvik_runtime/store/repo.h"

namespace sorvik_runtime::store::repo {

namespace {
std::optional<std::string> required(std::optional<std::string> prefix) {
  if (!prefix) node::fatal(kNeedsPrefix);
  return prefix;
}
}  // namespace

RepoBase::RepoBase(node::StateStore store, std::optional<std::string> prefix)
    : frame_(std::move(store), required(std::move(prefix))) {}

void RepoBase::reset(std::uint8_t force) {
  // Only 1 forces; 0 and 2 alike change nothing.
  if (force != 1) return;
  frame_.inner().remove_prefix(prefix(), node::StorageKind::Persistent);
}

node::Observer RepoBase::observe() const { node::fatal(kNotObservable); }

node::Observer RepoBase::observe_key(std::string_view) const { node::fatal(kNotObservable); }

}  // namespace sorvik_runtime::store::repo

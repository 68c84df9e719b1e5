// The per-display retina repository ("vexa.per_display_retina_repo"): whether Retina mode is on
// for each display size of the product display, one persistent Boolean per size under the key
// "<prefix>.<width>x<height>". A size that was never stored reads true, and true is also the
// default its parent reports for every such key.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/repo.h"

namespace sorvik_runtime::store::vexa::retina_repo {

// The code default of every entry, as read for a missing one and as reported by the tables.
inline constexpr bool kDefaultRetinaEnabled = true;

// A dimension as written in a key: NaN and negatives give 0, values above 4294967040.0 give
// 4294967295, others are truncated toward zero.
std::uint32_t key_dimension(float value);

class PerDisplayRetinaRepo : public repo::RepoBase {
 public:
  PerDisplayRetinaRepo(node::StateStore store, std::optional<std::string> prefix)
      : RepoBase(std::move(store), std::move(prefix)) {}
  static PerDisplayRetinaRepo with_prefix(node::StateStore store, std::optional<std::string> prefix) {
    return PerDisplayRetinaRepo(std::move(store), std::move(prefix));
  }

  std::string key_for_size(float width, float height) const;
  // The stored choice; kDefaultRetinaEnabled for a size never stored; any other store error.
  std::expected<bool, node::Error> retina_enabled_for_size(float width, float height) const;
  std::expected<void, node::Error> set_retina_enabled_for_size(bool enabled, float width, float height) const;

  std::expected<std::string, node::Error> get_raw_default(std::string_view keypath) const override;
};

}  // namespace sorvik_runtime::store::vexa::retina_repo

namespace sorvik_runtime::store::vexa {
using retina_repo::PerDisplayRetinaRepo;
}

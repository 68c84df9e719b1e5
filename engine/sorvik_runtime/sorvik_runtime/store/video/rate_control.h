// The rate-control storage ("video.rate_control_storage"): the last metered throughput per
// network, one persistent unsigned 32-bit number under "<prefix>.<name>" (the name unchanged, no
// escaping). A name never saved reads as no value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik_runtime/sorvik_runtime/store/repo.h"

namespace sorvik_runtime::store::video::rate_control {

class RateControlStorageSystem : public repo::RepoBase {
 public:
  RateControlStorageSystem(node::StateStore store, std::optional<std::string> prefix)
      : RepoBase(std::move(store), std::move(prefix)) {}
  static RateControlStorageSystem with_prefix(node::StateStore store, std::optional<std::string> prefix) {
    return RateControlStorageSystem(std::move(store), std::move(prefix));
  }

  std::string key_for_name(std::string_view name) const { return prefix() + "." + std::string(name); }
  // The saved rate; none for a name never saved or a stored null; any other store error.
  std::expected<std::optional<std::uint32_t>, node::Error> rate_for_name(std::string_view name) const;
  std::expected<void, node::Error> set_rate_for_name(std::string_view name, std::uint32_t rate) const;

  // "0" for every keypath.
  std::expected<std::string, node::Error> get_raw_default(std::string_view keypath) const override;
};

}  // namespace sorvik_runtime::store::video::rate_control

namespace sorvik_runtime::store::video {
using rate_control::RateControlStorageSystem;
}

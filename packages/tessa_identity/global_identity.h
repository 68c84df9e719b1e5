// The process-wide identity of the running program: set once (by the server builder, before any
// state root opens) and read everywhere. Until it is set, and while it is being set, it reads as
// `Dev` with `UnknownTool`. Any thread may read or set it; reading never waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>

#include "tessa_identity/app_identity.h"
#include "tessa_identity/build_variant.h"
#include "tessa_identity/error.h"
#include "tessa_identity/tessa_identity.h"

namespace tessa_identity {

// A set-once identity cell; the process-wide identity is one of these. The pair is written before
// the state becomes set and read only after the state has been seen as set.
class IdentityCell {
 public:
  constexpr IdentityCell() = default;
  IdentityCell(const IdentityCell&) = delete;
  IdentityCell& operator=(const IdentityCell&) = delete;

  // The stored pair once set; the default pair before.
  TessaIdentity get() const noexcept;
  // Unset to set, once. A second call fails and keeps the stored pair; a call that meets another
  // caller in the middle of setting spins until that one has finished, then fails.
  std::expected<void, SetIdentityError> set(TessaIdentity identity) noexcept;

 private:
  enum State : std::uint8_t { Unset = 0, BeingSet = 1, Set = 2 };
  std::atomic<std::uint8_t> state_{Unset};
  TessaIdentity value_{};
};

TessaIdentity global_identity() noexcept;
std::expected<void, SetIdentityError> set_global_identity(AppIdentity app_identity, BuildVariant build_variant) noexcept;

}  // namespace tessa_identity

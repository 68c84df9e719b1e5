// `TessaIdentity`: the identity of one running program, its build variant and application
// identity; stored as two bytes in that order. Gives the program's bundle identifier (what the
// handshake sends as the application identifier) and its file stem (pairing store, keychain item,
// log folders, diagnostics reports).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tessa_identity/app_identity.h"
#include "tessa_identity/build_variant.h"
#include "tessa_identity/bundle_id.h"
#include "tessa_identity/error.h"

namespace tessa_identity {

struct TessaIdentity {
  // The default pair is the one the process-wide identity reads as until it is set.
  BuildVariant build_variant = BuildVariant::Dev;
  AppIdentity app_identity = AppIdentity::UnknownTool;

  // The identity's bundle identifier with the variant component "beta" or "dev" (none for Release).
  BundleID bundle_id() const;
  // Name form and file-name suffix: "Tessaron", "VexaQa-dev", "VexaDisplay-beta".
  std::string filename() const;

  // The identity by the bundle name; `Dev` for exactly "dev", `Beta` for exactly "beta", `Release`
  // for any other variant or none.
  static TessaIdentity from_bundle_id(const BundleID& bundle_id);
  // BundleID::normalized_from_str, then from_bundle_id.
  static std::expected<TessaIdentity, BundleIdError> from_bundle_id_str(std::string_view text);

  // Sets the process-wide identity to this pair, once; see set_global_identity.
  std::expected<void, SetIdentityError> set_global() const;

  // {build variant, application identity}.
  std::array<std::uint8_t, 2> to_bytes() const { return {to_u8(build_variant), to_u8(app_identity)}; }
  // Exactly two bytes, each a valid value.
  static std::expected<TessaIdentity, ValueError> from_bytes(std::span<const std::uint8_t> bytes);

  bool operator==(const TessaIdentity&) const = default;
};

}  // namespace tessa_identity

/*
 * Translates an identity between its pair of enumerations, its bundle identifier, its file stem
 * and its two stored bytes. The way through a bundle identifier can lose information: Linkscope
 * and VexaDiagnostics come back as UnknownTool, because their bundle names are not accepted ones.
 */
#include "tessa_identity/tessa_identity.h"

#include <fmt/core.h>

#include "tessa_identity/global_identity.h"

namespace tessa_identity {

BundleID TessaIdentity::bundle_id() const {
  std::optional<std::string> variant;
  // For Release the optional stays empty, which gives three parts; an empty string would add a
  // trailing dot.
  if (auto v = bundle_id_variant(build_variant)) variant.emplace(*v);
  return BundleID("com", std::string(organization(app_identity)), std::string(bundle_name(app_identity)), std::move(variant));
}

std::string TessaIdentity::filename() const { return fmt::format("{}{}", name(app_identity), filename_suffix(build_variant)); }

TessaIdentity TessaIdentity::from_bundle_id(const BundleID& bundle_id) {
  BuildVariant variant = BuildVariant::Release;
  if (const auto& v = bundle_id.variant()) {
    // Case matters, and normalising leaves the variant alone, so "com.tessaron.VexaDisplay.Dev"
    // yields Release.
    if (*v == "dev") {
      variant = BuildVariant::Dev;
    } else if (*v == "beta") {
      variant = BuildVariant::Beta;
    }
  }
  return TessaIdentity{variant, app_identity_from_bundle_id(bundle_id)};
}

std::expected<TessaIdentity, BundleIdError> TessaIdentity::from_bundle_id_str(std::string_view text) {
  auto parsed = BundleID::normalized_from_str(text);
  if (!parsed) return std::unexpected(parsed.error());
  return from_bundle_id(*parsed);
}

// The arguments go in the reverse of the field order.
std::expected<void, SetIdentityError> TessaIdentity::set_global() const { return set_global_identity(app_identity, build_variant); }

std::expected<TessaIdentity, ValueError> TessaIdentity::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 2) {
    return std::unexpected(ValueError{fmt::format("invalid length {}, expected struct TessaIdentity with 2 elements", bytes.size())});
  }
  // Checked first, so two bad bytes report the build variant.
  auto variant = build_variant_from_u8(bytes[0]);
  if (!variant) return std::unexpected(variant.error());
  auto identity = app_identity_from_u8(bytes[1]);
  if (!identity) return std::unexpected(identity.error());
  return TessaIdentity{*variant, *identity};
}

}  // namespace tessa_identity

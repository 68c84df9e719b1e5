// `AppIdentity`: the applications and tools of the product family that may take part in a
// session, one byte each, with their name form (used in file names), display name (the text
// form), bundle identifier and pairing-QR-code name, and the readings of an identity back from a
// bundle identifier or a QR-code name. Pure functions over a fixed table.
#pragma once

#include <cstdint>
#include <expected>
#include <fmt/core.h>
#include <optional>
#include <span>
#include <string_view>

#include "tessa_identity/bundle_id.h"
#include "tessa_identity/error.h"

namespace tessa_identity {

enum class AppIdentity : std::uint8_t {
  Tessaron = 0,
  TessaronDrennor = 1,
  ProjectQuell = 2,
  VexaDisplay = 3,
  VexaSecondary = 4,
  Linkscope = 5,
  VexaDiagnostics = 6,
  UnknownTool = 7,
  VexaIntegrity = 8,
  VexaFactory = 9,
  VexaQa = 10,
  VexaUpdater = 11,
  VexaCertification = 12,
  VexaResTester = 13,
  KestrelSketch = 14,
  TessaronTovel = 15,
  Forgebay = 16,
};

// Every identity, in value order.
std::span<const AppIdentity> all_app_identities();

// Name form: "TessaronDrennor", "VexaQa", ...
std::string_view name(AppIdentity identity);
// Text form for people: "Tessaron Drennor", "Vexa QA", ...
std::string_view display_name(AppIdentity identity);
inline std::string_view to_string(AppIdentity identity) { return display_name(identity); }
// "tessaron" or "tessa-hq".
std::string_view organization(AppIdentity identity);
// The bundle name, the last component of the bundle identifier.
std::string_view bundle_name(AppIdentity identity);
// "com.<organization>.<bundle name>", no variant.
BundleID bundle_id(AppIdentity identity);
// The short name carried in a pairing QR code; none for identities that are never paired by QR.
std::optional<std::string_view> qr_name(AppIdentity identity);
// The bundle names that read back as this identity (empty for `UnknownTool`, which takes every
// name no other identity accepts).
std::span<const std::string_view> accepted_bundle_names(AppIdentity identity);

// The identity whose QR-code name is exactly `text` (case-sensitive); none otherwise.
std::optional<AppIdentity> app_identity_from_qr_name(std::string_view text);
// Looks at the bundle name only: the identity that accepts it exactly (case-sensitive),
// `UnknownTool` otherwise.
AppIdentity app_identity_from_bundle_id(const BundleID& bundle_id);
// Parses `text` as BundleID::normalized_from_str and converts; a refused text logs a warning
// under "tessa_identity::app_identity" and reads as `UnknownTool`.
AppIdentity app_identity_from_bundle_id_str(std::string_view text);

// The stored byte; a value above 16 fails ("invalid value: integer `17`, expected enum AppIdentity").
constexpr std::uint8_t to_u8(AppIdentity identity) { return static_cast<std::uint8_t>(identity); }
std::expected<AppIdentity, ValueError> app_identity_from_u8(std::uint8_t value);
// The name form back to the value (exact, case-sensitive); anything else fails with
// "unknown variant `<text>`, expected one of `Tessaron`, ...".
std::expected<AppIdentity, ValueError> app_identity_from_name(std::string_view text);

}  // namespace tessa_identity

template <>
struct fmt::formatter<tessa_identity::AppIdentity> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(tessa_identity::AppIdentity identity, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", tessa_identity::display_name(identity));
  }
};

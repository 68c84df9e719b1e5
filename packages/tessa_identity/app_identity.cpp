/*
 * Answers questions about an AppIdentity from one constexpr table and maps bytes, names, QR names
 * and bundle identifiers back to an identity. Forward lookups index the table through row, while
 * the reverse ones scan it from the top and return the first match, except for the byte form,
 * which indexes directly. A compile-time check ties each row's position to its enum value, and the
 * lists of values and names are derived from the same rows. The table is constant, so calls share
 * no mutable state and need no order.
 */
#include "tessa_identity/app_identity.h"

#include <algorithm>

#include "sorvik_utils/log.h"
#include "tessa_identity/internal/enum_text.h"

namespace tessa_identity {
namespace {

using A = AppIdentity;
using namespace std::string_view_literals;

constexpr std::string_view kTarget = "tessa_identity::app_identity";
constexpr std::string_view kHq = kOrganizationTessaHq;
constexpr std::string_view kTr = kOrganizationTessaron;

// One table line per identity. The views and spans refer to string literals and namespace-scope
// arrays, so what the accessors hand out stays valid for the whole run.
struct Row {
  AppIdentity identity;
  std::string_view name;
  std::string_view display_name;
  std::string_view organization;
  std::string_view bundle_name;
  std::string_view qr_name;  // empty: none
  std::span<const std::string_view> accepted;
};

// These lists hold the bundle names that read back as an identity, compared byte for byte, which
// is why spellings such as "Tessaron" and "TessaRon" are listed separately. Keep a name in one
// list only: the scan stops at the first row that accepts it.
constexpr std::array kAcceptTessaron = {"Tessaron"sv, "TessaRon"sv, "TessaronMac"sv, "TessaronWin"sv};
constexpr std::array kAcceptDrennor = {"TessaronDrennor"sv, "TessaronDrennorMac"sv, "TessaronDrennorWin"sv};
constexpr std::array kAcceptQuell = {"projectquell"sv, "ProjectQuell"sv};
constexpr std::array kAcceptVexaDisplay = {"VexaDisplay"sv, "VexaDisplayMac"sv, "VexaDisplayWin"sv};
constexpr std::array kAcceptVexaSecondary = {"VexaSecondary"sv, "VexaSecondaryMac"sv, "VexaSecondaryWin"sv};
constexpr std::array kAcceptIntegrity = {"vexa-integrity"sv};
constexpr std::array kAcceptFactory = {"vexa-factory"sv};
constexpr std::array kAcceptQa = {"vexa-qa"sv};
constexpr std::array kAcceptUpdater = {"vexa-updater"sv};
constexpr std::array kAcceptCertification = {"vexa-certification"sv};
constexpr std::array kAcceptResTester = {"vexa-res-tester"sv};
constexpr std::array kAcceptKestrel = {"KestrelSketch"sv, "kestrelsketch"sv};
constexpr std::array kAcceptTovel = {"TessaronTovel"sv, "TessaronTovelMac"sv, "TovelClient"sv,
                                     "TovelServer"sv,   "tovelclient"sv,      "tovelserver"sv};
constexpr std::array kAcceptForgebay = {"forgebay"sv, "Forgebay"sv};

// Indexed by value.
constexpr std::array<Row, 17> kRows = {{
    {A::Tessaron, "Tessaron", "Tessaron", kHq, "Tessaron", "Tessaron", kAcceptTessaron},
    {A::TessaronDrennor, "TessaronDrennor", "Tessaron Drennor", kHq, "TessaronDrennor", "TessaronDrennor", kAcceptDrennor},
    {A::ProjectQuell, "ProjectQuell", "Project Quell", kTr, "projectquell", "ProjectQuell", kAcceptQuell},
    {A::VexaDisplay, "VexaDisplay", "Vexa Display", kTr, "VexaDisplay", "VexaDisplay", kAcceptVexaDisplay},
    {A::VexaSecondary, "VexaSecondary", "Vexa Secondary", kTr, "VexaSecondary", "", kAcceptVexaSecondary},
    {A::Linkscope, "Linkscope", "Linkscope Tool", kHq, "Linkscope", "TessaDiagnostics", {}},
    {A::VexaDiagnostics, "VexaDiagnostics", "Vexa Diagnostics", kHq, "VexaDiagnostics", "", {}},
    {A::UnknownTool, "UnknownTool", "Unknown/test tool", kTr, "UnknownTool", "Tool", {}},
    {A::VexaIntegrity, "VexaIntegrity", "Vexa Integrity", kTr, "vexa-integrity", "", kAcceptIntegrity},
    {A::VexaFactory, "VexaFactory", "Vexa Factory", kTr, "vexa-factory", "", kAcceptFactory},
    {A::VexaQa, "VexaQa", "Vexa QA", kTr, "vexa-qa", "", kAcceptQa},
    {A::VexaUpdater, "VexaUpdater", "Vexa Updater", kTr, "vexa-updater", "", kAcceptUpdater},
    {A::VexaCertification, "VexaCertification", "Vexa Certification", kTr, "vexa-certification", "", kAcceptCertification},
    {A::VexaResTester, "VexaResTester", "Vexa ResTester", kTr, "vexa-res-tester", "", kAcceptResTester},
    {A::KestrelSketch, "KestrelSketch", "Kestrel Sketch", kTr, "KestrelSketch", "KestrelSketch", kAcceptKestrel},
    {A::TessaronTovel, "TessaronTovel", "Tessaron Tovel", kTr, "TessaronTovel", "TessaronTovel", kAcceptTovel},
    {A::Forgebay, "Forgebay", "Forgebay", kTr, "forgebay", "Forgebay", kAcceptForgebay},
}};

// Compares each row's identity with its index. Swapping two rows, or inserting one out of place,
// makes this false and stops the build at the assertion below; otherwise row and
// app_identity_from_u8 would return another identity's data.
constexpr bool rows_in_value_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].identity) != i) return false;
  }
  return true;
}
static_assert(rows_in_value_order());

// Copies the identity column into an array of its own, because the public span needs contiguous
// AppIdentity values and the table stores them inside larger rows.
constexpr std::array<AppIdentity, kRows.size()> all_values() {
  std::array<AppIdentity, kRows.size()> out{};
  for (std::size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].identity;
  return out;
}
constexpr auto kAll = all_values();

constexpr std::array<std::string_view, kRows.size()> all_names() {
  std::array<std::string_view, kRows.size()> out{};
  for (std::size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].name;
  return out;
}
// Supplies the list of expected names for the error in app_identity_from_name, so a new row
// appears in that message without a second edit.
constexpr auto kNames = all_names();

// An out-of-range value (only reachable through a cast) reads as the `UnknownTool` row.
const Row& row(AppIdentity identity) {
  const auto i = static_cast<std::size_t>(identity);
  return i < kRows.size() ? kRows[i] : kRows[static_cast<std::size_t>(A::UnknownTool)];
}

}  // namespace

std::span<const AppIdentity> all_app_identities() { return kAll; }

std::string_view name(AppIdentity identity) { return row(identity).name; }
std::string_view display_name(AppIdentity identity) { return row(identity).display_name; }
std::string_view organization(AppIdentity identity) { return row(identity).organization; }
std::string_view bundle_name(AppIdentity identity) { return row(identity).bundle_name; }

BundleID bundle_id(AppIdentity identity) {
  const Row& r = row(identity);
  // The table already holds the organization in lower case, so the plain constructor is enough and
  // no refusal can occur. Tessaron, for example, gives "com.tessa-hq.Tessaron".
  return BundleID("com", std::string(r.organization), std::string(r.bundle_name), std::nullopt);
}

std::optional<std::string_view> qr_name(AppIdentity identity) {
  const Row& r = row(identity);
  // The empty string is the table's marker for no QR name; here it turns into nullopt so that
  // callers don't see the marker.
  if (r.qr_name.empty()) return std::nullopt;
  return r.qr_name;
}

std::span<const std::string_view> accepted_bundle_names(AppIdentity identity) { return row(identity).accepted; }

std::optional<AppIdentity> app_identity_from_qr_name(std::string_view text) {
  // Without this guard an empty text would equal the empty marker in the VexaSecondary row and
  // return that identity.
  if (text.empty()) return std::nullopt;
  for (const Row& r : kRows) {
    if (r.qr_name == text) return r.identity;
  }
  return std::nullopt;
}

AppIdentity app_identity_from_bundle_id(const BundleID& bundle_id) {
  for (const Row& r : kRows) {
    // Organization and variant play no part in the match. A row with an empty list can't match, so
    // a bundle name of "Linkscope" falls through to UnknownTool.
    if (std::ranges::find(r.accepted, std::string_view(bundle_id.name())) != r.accepted.end()) return r.identity;
  }
  return A::UnknownTool;
}

AppIdentity app_identity_from_bundle_id_str(std::string_view text) {
  // Only the structure, qualifier and organization can be refused here. A well-formed identifier
  // with an unfamiliar name parses, and yields UnknownTool without the warning.
  auto parsed = BundleID::normalized_from_str(text);
  if (!parsed) {
    sorvik_utils::log::warn(kTarget, "Invalid BundleID passed to AppIdentity::from_bundle_id: {}", parsed.error().to_string());
    return A::UnknownTool;
  }
  return app_identity_from_bundle_id(*parsed);
}

std::expected<AppIdentity, ValueError> app_identity_from_u8(std::uint8_t value) {
  // The bound has to be checked before indexing: 16 reads the Forgebay row, 17 is refused. Unlike
  // row, this reports a bad byte instead of substituting UnknownTool.
  if (value >= kRows.size()) return std::unexpected(internal::invalid_byte(value, "AppIdentity"));
  return kRows[value].identity;
}

std::expected<AppIdentity, ValueError> app_identity_from_name(std::string_view text) {
  for (const Row& r : kRows) {
    // Matches the name form, not the display name: "VexaQa" is found, "Vexa QA" is an error.
    if (r.name == text) return r.identity;
  }
  return std::unexpected(internal::unknown_variant(text, kNames));
}

}  // namespace tessa_identity

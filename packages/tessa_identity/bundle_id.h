// `BundleID`: a reverse-DNS bundle identifier "com.<organization>.<name>[.<variant>]", with the
// parsing and normalisation that accepts only the qualifier "com" and the organizations
// "tessaron" and "tessa-hq" (in any ASCII case), its text form and its case-insensitive equality.
#pragma once

#include <expected>
#include <fmt/core.h>
#include <optional>
#include <string>
#include <string_view>

#include "tessa_identity/error.h"

namespace tessa_identity {

inline constexpr std::string_view kOrganizationTessaron = "tessaron";
inline constexpr std::string_view kOrganizationTessaHq = "tessa-hq";

class BundleID {
 public:
  // Empty texts and no variant: what a reader fills in.
  BundleID() = default;
  // Takes the four texts as they come: no validation, no change of case.
  BundleID(std::string qualifier, std::string organization, std::string name, std::optional<std::string> variant);

  // Lower-cases qualifier and organization (ASCII letters only) and accepts only "com" and one of
  // the two organizations; name and variant are kept exactly as given and never validated. A
  // refusal is logged once at error level under "tessa_identity::bundle_id".
  static std::expected<BundleID, BundleIdError> normalized_from_parts(std::string_view qualifier,
                                                                      std::string_view organization,
                                                                      std::string_view name,
                                                                      std::optional<std::string_view> variant);

  // Splits at every "." (empty pieces count): three pieces have no variant, four have one (it may
  // be empty), any other count is refused; then as normalized_from_parts.
  static std::expected<BundleID, BundleIdError> normalized_from_str(std::string_view text);

  const std::string& qualifier() const { return qualifier_; }
  const std::string& organization() const { return organization_; }
  const std::string& name() const { return name_; }
  // Absent and present-but-empty are different values.
  const std::optional<std::string>& variant() const { return variant_; }

  // "qualifier.organization.name" and ".variant" when a variant is present.
  std::string to_string() const;

  // Qualifier, organization and name equal ignoring ASCII case; both without a variant, or both
  // with variants equal ignoring ASCII case. Reading an identity back is case-sensitive, so equal
  // bundle identifiers may still name different identities.
  friend bool operator==(const BundleID& a, const BundleID& b);

 private:
  std::string qualifier_;
  std::string organization_;
  std::string name_;
  std::optional<std::string> variant_;
};

}  // namespace tessa_identity

template <>
struct fmt::formatter<tessa_identity::BundleID> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(const tessa_identity::BundleID& id, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", id.to_string());
  }
};

/*
 * Parses, normalises, prints and compares bundle identifiers. Text goes from normalized_from_str,
 * which only splits and counts, to normalized_from_parts, which checks qualifier and organization
 * and builds the value. Refusals from both pass through refuse, which logs the offending text and
 * returns a fixed message without it.
 */
#include "tessa_identity/bundle_id.h"

#include <vector>

#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"

namespace tessa_identity {
namespace {

namespace log = sorvik_utils::log;

constexpr std::string_view kBundleIdTarget = "tessa_identity::bundle_id";

// Changes only A to Z and ignores the locale, so bytes of multi-byte UTF-8 characters pass through
// untouched.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The refused text as it may appear in a log line: foreign bytes shown as UTF-8 and control
// characters escaped, so that a peer's text cannot break or forge log lines.
std::string loggable(std::string_view text) {
  std::string out;
  for (char c : sorvik_utils::utf8::lossy(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

BundleIdError refuse(std::string_view logged, std::string_view message) {
  log::error(kBundleIdTarget, "Invalid BundleID: {}", loggable(logged));
  return BundleIdError{std::string(message)};
}

}  // namespace

BundleID::BundleID(std::string qualifier, std::string organization, std::string name, std::optional<std::string> variant)
    : qualifier_(std::move(qualifier)),
      organization_(std::move(organization)),
      name_(std::move(name)),
      variant_(std::move(variant)) {}

std::expected<BundleID, BundleIdError> BundleID::normalized_from_parts(std::string_view qualifier,
                                                                       std::string_view organization,
                                                                       std::string_view name,
                                                                       std::optional<std::string_view> variant) {
  // A lambda, so the joined text is built only when a refusal needs it. An absent variant shows as
  // a trailing dot in the log.
  const auto as_given = [&] {
    return fmt::format("{}.{}.{}.{}", qualifier, organization, name, variant.value_or(std::string_view{}));
  };
  if (ascii_lowercase(qualifier) != "com") {
    return std::unexpected(refuse(as_given(), "Invalid BundleID string, only 'com' qualifier supported"));
  }
  std::string org = ascii_lowercase(organization);
  if (org != kOrganizationTessaron && org != kOrganizationTessaHq) {
    return std::unexpected(refuse(as_given(), "Invalid BundleID string, invalid organization"));
  }
  // An absent variant stays absent and an empty one stays present; equality and to_string both
  // depend on the difference.
  std::optional<std::string> owned_variant;
  if (variant) owned_variant.emplace(*variant);
  return BundleID("com", std::move(org), std::string(name), std::move(owned_variant));
}

std::expected<BundleID, BundleIdError> BundleID::normalized_from_str(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      // The rest after the last dot is a piece even when empty. "com.tessaron.VexaQa." therefore
      // gives four pieces and an empty variant, and an empty text gives one piece, which is
      // refused.
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  switch (pieces.size()) {
    case 3: return normalized_from_parts(pieces[0], pieces[1], pieces[2], std::nullopt);
    case 4: return normalized_from_parts(pieces[0], pieces[1], pieces[2], pieces[3]);
    default: return std::unexpected(refuse(text, "Invalid BundleID string, wrong number of elements"));
  }
}

std::string BundleID::to_string() const {
  // Tests presence, not content, so an empty variant prints its trailing dot and the text parses
  // back to the same four pieces.
  if (variant_) return fmt::format("{}.{}.{}.{}", qualifier_, organization_, name_, *variant_);
  return fmt::format("{}.{}.{}", qualifier_, organization_, name_);
}

bool operator==(const BundleID& a, const BundleID& b) {
  if (!equal_ignoring_ascii_case(a.qualifier_, b.qualifier_) || !equal_ignoring_ascii_case(a.organization_, b.organization_) ||
      !equal_ignoring_ascii_case(a.name_, b.name_)) {
    return false;
  }
  // Presence must agree first; after that, testing one side is enough before both variants are
  // dereferenced.
  if (a.variant_.has_value() != b.variant_.has_value()) return false;
  return !a.variant_ || equal_ignoring_ascii_case(*a.variant_, *b.variant_);
}

}  // namespace tessa_identity

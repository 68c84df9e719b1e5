/*
 * Maps the package's values to JSON through Codec specialisations. Enumerations go through their
 * name tables, with read_name as the shared reading path; records go through constexpr tables that
 * pair a JSON key with a data member. BundleID takes a detour through a plain struct of texts,
 * since its parts are reached by accessors and set by its constructor. Failures travel back as the
 * Result error, and the caller gets no partly filled value.
 */
#include "tessa_identity/json.h"

#include "sorvik_utils/json/record.h"

namespace sorvik_utils::json::codec {
namespace {

using namespace tessa_identity;

// E is deduced from the conversion function passed in, so the codecs below name no type here. The
// text in expected describes what was wanted if the value is not a string.
template <typename E>
Result<E> read_name(Reader& r, std::string_view expected, std::expected<E, ValueError> (*from_name)(std::string_view)) {
  auto text = r.read_string(expected);
  if (!text) return std::unexpected(text.error());
  auto value = from_name(*text);
  // Turns the ValueError into a reader error with the same text, for example "unknown variant
  // `macos`, expected one of `MacOS`, `Windows`, `IOs`, `Linux`".
  if (!value) return std::unexpected(r.data_error(value.error().message));
  return *value;
}

// The texts of a bundle identifier as stored, before they make one.
struct BundleIdTexts {
  std::string qualifier;
  std::string organization;
  std::string name;
  std::optional<std::string> variant;
};

// The forms list their members by name, as this package has always written them.
constexpr RecordRules kObjectsByName{.array_form = false, .write_by_name = true};

// Members are listed in the struct's field order, not the output order: sorted by name,
// app_identity is written before build_variant.
constexpr auto kTessaIdentity = record<TessaIdentity>("TessaIdentity", kObjectsByName,
                                                      member("build_variant", &TessaIdentity::build_variant),
                                                      member("app_identity", &TessaIdentity::app_identity));

// Carries the name of BundleID, the type being stored, rather than that of the helper struct it
// fills.
constexpr auto kBundleId = record<BundleIdTexts>("BundleID", kObjectsByName, member("qualifier", &BundleIdTexts::qualifier),
                                                 member("organization", &BundleIdTexts::organization),
                                                 member("name", &BundleIdTexts::name), member("variant", &BundleIdTexts::variant));

constexpr auto kAppInfo = record<AppInfo>("AppInfo", kObjectsByName, member("version", &AppInfo::version),
                                          member("build", &AppInfo::build), member("bundle_id", &AppInfo::bundle_id),
                                          member("identity", &AppInfo::identity), member("platform", &AppInfo::platform));

}  // namespace

void Codec<AppIdentity>::write(Writer& w, AppIdentity v) { w.string(name(v)); }
Result<AppIdentity> Codec<AppIdentity>::read(Reader& r) { return read_name(r, "enum AppIdentity", &app_identity_from_name); }

void Codec<BuildVariant>::write(Writer& w, BuildVariant v) { w.string(name(v)); }
Result<BuildVariant> Codec<BuildVariant>::read(Reader& r) { return read_name(r, "enum BuildVariant", &build_variant_from_name); }

// A value outside the enumeration would be written as "Unknown", which read refuses because that
// text is not in the name table.
void Codec<Platform>::write(Writer& w, Platform v) { w.string(name(v)); }
Result<Platform> Codec<Platform>::read(Reader& r) { return read_name(r, "enum Platform", &platform_from_name); }

void Codec<TessaIdentity>::write(Writer& w, const TessaIdentity& v) { kTessaIdentity.write(w, v); }
Result<TessaIdentity> Codec<TessaIdentity>::read(Reader& r) { return kTessaIdentity.read(r); }

void Codec<BundleID>::write(Writer& w, const BundleID& v) {
  kBundleId.write(w, BundleIdTexts{v.qualifier(), v.organization(), v.name(), v.variant()});
}
Result<BundleID> Codec<BundleID>::read(Reader& r) {
  auto texts = kBundleId.read(r);
  if (!texts) return std::unexpected(texts.error());
  // The parts are kept as given, so a stored qualifier "COM" stays "COM" here, while
  // normalized_from_str would lower it.
  return BundleID(std::move(texts->qualifier), std::move(texts->organization), std::move(texts->name), std::move(texts->variant));
}

void Codec<AppInfo>::write(Writer& w, const AppInfo& v) { kAppInfo.write(w, v); }
Result<AppInfo> Codec<AppInfo>::read(Reader& r) { return kAppInfo.read(r); }

}  // namespace sorvik_utils::json::codec

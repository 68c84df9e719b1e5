#include "tessa_identity/json.h"

namespace tessa_identity {
namespace {

namespace jd = sorvik_utils::json_decode;

template <typename T>
std::expected<T, JsonError> decode_enum(const nlohmann::json& value, std::string_view expected,
                                        std::expected<T, ValueError> (*from_name)(std::string_view)) {
  if (!value.is_string()) return std::unexpected(jd::invalid_type(value, expected));
  auto parsed = from_name(value.get_ref<const std::string&>());
  if (!parsed) return std::unexpected(JsonError{parsed.error().message});
  return *parsed;
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::expected<std::string, JsonError> decode_string(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  if (!v) return std::unexpected(jd::missing_field(key));
  if (!v->is_string()) return std::unexpected(jd::invalid_type(*v, "a string"));
  return v->get<std::string>();
}

template <typename T>
std::expected<T, JsonError> decode_member(const nlohmann::json& object, std::string_view key,
                                          std::expected<T, JsonError> (*decode)(const nlohmann::json&)) {
  const nlohmann::json* v = member(object, key);
  if (!v) return std::unexpected(jd::missing_field(key));
  return decode(*v);
}

}  // namespace

void to_json(nlohmann::json& out, AppIdentity value) { out = std::string(name(value)); }
void to_json(nlohmann::json& out, BuildVariant value) { out = std::string(name(value)); }
void to_json(nlohmann::json& out, Platform value) { out = std::string(name(value)); }

void to_json(nlohmann::json& out, const TessaIdentity& value) {
  out = nlohmann::json::object();
  out["build_variant"] = value.build_variant;
  out["app_identity"] = value.app_identity;
}

void to_json(nlohmann::json& out, const BundleID& value) {
  out = nlohmann::json::object();
  out["qualifier"] = value.qualifier();
  out["organization"] = value.organization();
  out["name"] = value.name();
  out["variant"] = value.variant() ? nlohmann::json(*value.variant()) : nlohmann::json(nullptr);
}

void to_json(nlohmann::json& out, const AppInfo& value) {
  out = nlohmann::json::object();
  out["version"] = value.version;
  out["build"] = value.build;
  out["bundle_id"] = value.bundle_id;
  out["identity"] = value.identity;
  out["platform"] = value.platform;
}

std::expected<AppIdentity, JsonError> decode_app_identity(const nlohmann::json& value) {
  return decode_enum<AppIdentity>(value, "enum AppIdentity", &app_identity_from_name);
}

std::expected<BuildVariant, JsonError> decode_build_variant(const nlohmann::json& value) {
  return decode_enum<BuildVariant>(value, "enum BuildVariant", &build_variant_from_name);
}

std::expected<Platform, JsonError> decode_platform(const nlohmann::json& value) {
  return decode_enum<Platform>(value, "enum Platform", &platform_from_name);
}

std::expected<TessaIdentity, JsonError> decode_tessa_identity(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(jd::invalid_type(value, "struct TessaIdentity"));
  auto variant = decode_member<BuildVariant>(value, "build_variant", &decode_build_variant);
  if (!variant) return std::unexpected(variant.error());
  auto identity = decode_member<AppIdentity>(value, "app_identity", &decode_app_identity);
  if (!identity) return std::unexpected(identity.error());
  return TessaIdentity{*variant, *identity};
}

std::expected<BundleID, JsonError> decode_bundle_id(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(jd::invalid_type(value, "struct BundleID"));
  auto qualifier = decode_string(value, "qualifier");
  if (!qualifier) return std::unexpected(qualifier.error());
  auto organization = decode_string(value, "organization");
  if (!organization) return std::unexpected(organization.error());
  auto name = decode_string(value, "name");
  if (!name) return std::unexpected(name.error());
  std::optional<std::string> variant;
  if (const nlohmann::json* v = member(value, "variant"); v && !v->is_null()) {
    if (!v->is_string()) return std::unexpected(jd::invalid_type(*v, "a string"));
    variant = v->get<std::string>();
  }
  return BundleID(std::move(*qualifier), std::move(*organization), std::move(*name), std::move(variant));
}

std::expected<AppInfo, JsonError> decode_app_info(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(jd::invalid_type(value, "struct AppInfo"));
  auto version = decode_string(value, "version");
  if (!version) return std::unexpected(version.error());
  auto build = decode_string(value, "build");
  if (!build) return std::unexpected(build.error());
  auto bundle_id = decode_member<BundleID>(value, "bundle_id", &decode_bundle_id);
  if (!bundle_id) return std::unexpected(bundle_id.error());
  auto identity = decode_member<TessaIdentity>(value, "identity", &decode_tessa_identity);
  if (!identity) return std::unexpected(identity.error());
  auto platform = decode_member<Platform>(value, "platform", &decode_platform);
  if (!platform) return std::unexpected(platform.error());
  return AppInfo{std::move(*version), std::move(*build), std::move(*bundle_id), *identity, *platform};
}

}  // namespace tessa_identity

/*
 * Converts application records between JSON and objects. The table kVariants ties each kind of
 * windows info to its JSON tag and text field, and both the reading constructor and jsonObject()
 * use it, so the two directions agree on names. Applications and launch requests embed that info
 * through windowsInfoOf and windowsInfoJSON, which pass an absent one on as a null pointer or JSON
 * null. Their copy() clones the info, so a copy can be changed without touching its source.
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app.h"

#include <array>

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"

namespace app::runtime_system {

using framework::foundation::QXLogLevel;
using sorvik_utils::json::Value;
namespace ej = entity_json;

namespace {

struct Variant {
  TRWindowsInfoType type;
  std::string_view tag;
  std::string_view field;  // the text member; a window also has "handle"
};

// In the order they are tried.
constexpr std::array<Variant, 4> kVariants{{
    {TRWindowsInfoType::Window, "Window", "title"},
    {TRWindowsInfoType::FileShortcut, "FileShortcut", "link"},
    {TRWindowsInfoType::PackagedAppShortcut, "PackagedAppShortcut", "aumid"},
    {TRWindowsInfoType::VisualItem, "Unknown", "id"},
}};

using TextMember = std::optional<std::string> TRRuntimeAppWindowsInfo::*;

// Needs a case for each type listed in kVariants, because the constructor and jsonObject()
// dereference the result unchecked. Null is left for Undefined and for numbers outside the enum.
TextMember textMember(TRWindowsInfoType type) {
  switch (type) {
    case TRWindowsInfoType::Window: return &TRRuntimeAppWindowsInfo::windowTitle;
    case TRWindowsInfoType::FileShortcut: return &TRRuntimeAppWindowsInfo::shortcutLink;
    case TRWindowsInfoType::PackagedAppShortcut: return &TRRuntimeAppWindowsInfo::shortcutAppId;
    case TRWindowsInfoType::VisualItem: return &TRRuntimeAppWindowsInfo::automationId;
    case TRWindowsInfoType::Undefined: break;
  }
  return nullptr;
}

// The result points into the constant table, so it stays valid for the whole run. Undefined has no
// row and gives null, which jsonObject() uses as its test for a missing type.
const Variant* variantOf(TRWindowsInfoType type) {
  for (const auto& variant : kVariants) {
    if (variant.type == type) return &variant;
  }
  return nullptr;
}

std::shared_ptr<TRRuntimeAppWindowsInfo> windowsInfoOf(const Value& json) {
  return ej::memberEntity<TRRuntimeAppWindowsInfo>(json, "windowsInfo");
}

Value windowsInfoJSON(const std::shared_ptr<TRRuntimeAppWindowsInfo>& info) {
  return info ? info->coreJSONObject() : Value();
}

std::shared_ptr<TRRuntimeAppWindowsInfo> copyOf(const std::shared_ptr<TRRuntimeAppWindowsInfo>& info) {
  return info ? info->copy() : nullptr;
}

}  // namespace

TRRuntimeAppWindowsInfo::TRRuntimeAppWindowsInfo(const Value& json) {
  for (const auto& variant : kVariants) {
    const Value* payload = ej::member(json, variant.tag);
    // A null member counts as absent, so {"Window": null, "FileShortcut": {"link": "a.lnk"}} moves
    // on to the second row and becomes a FileShortcut with the link "a.lnk".
    if (!ej::hasValue(payload)) continue;
    windowsInfoType = variant.type;
    this->*textMember(variant.type) = ej::readText(*payload, variant.field);
    if (variant.type == TRWindowsInfoType::Window) windowHandle = ej::readI64(*payload, "handle");
    // The first match wins and later tags are not looked at; the error below is reached only when
    // no row matched.
    return;
  }
  TREntityEnvironmentCurrent()->log().write(
      QXLogLevel::Error,
      fmt::format("Unexpected windowsInfo with no assignable windowsInfoType enum variant: {}", ej::describe(json)));
}

std::optional<Value> TRRuntimeAppWindowsInfo::jsonObject() const {
  const Variant* variant = variantOf(windowsInfoType);
  if (variant == nullptr) {
    TREntityEnvironmentCurrent()->log().write(
        QXLogLevel::Error,
        "Unable to create a coreJSONObject because the windowsInfoType is undefined.  Ensure it is properly assigned "
        "in `initWithCoreJSONObject`");
    return std::nullopt;
  }
  ej::Object payload{{std::string(variant->field), ej::textOrEmpty(this->*textMember(windowsInfoType))}};
  // Only a window carries a handle. A window titled "Notes" with handle 42 becomes {"Window":
  // {"title": "Notes", "handle": 42}}, while the other kinds have their text field alone.
  if (windowsInfoType == TRWindowsInfoType::Window) payload["handle"] = windowHandle;
  return ej::Object{{std::string(variant->tag), std::move(payload)}};
}

Value TRRuntimeAppWindowsInfo::coreJSONObject() const { return jsonObject().value_or(Value()); }

std::string TRRuntimeAppWindowsInfo::description() const {
  const auto text = [](const std::optional<std::string>& t) { return t.value_or("(null)"); };
  // These labels are for people to read: the visual item prints as "VisualItem" here but has the
  // tag "Unknown" in JSON, so the text can't stand in for the tag.
  switch (windowsInfoType) {
    case TRWindowsInfoType::Window: return fmt::format("Window: {} {}", text(windowTitle), windowHandle);
    case TRWindowsInfoType::FileShortcut: return fmt::format("FileShortcut: {}", text(shortcutLink));
    case TRWindowsInfoType::PackagedAppShortcut: return fmt::format("PackagedAppShortcut: {}", text(shortcutAppId));
    case TRWindowsInfoType::VisualItem: return fmt::format("VisualItem: {}", text(automationId));
    case TRWindowsInfoType::Undefined: break;
  }
  return "TypeUndefined";
}

bool TRRuntimeAppWindowsInfo::isValid(const Value* value) { return ej::hasValue(value); }

TRRuntimeApp::TRRuntimeApp(const Value& json)
    : path(ej::readText(json, "path")),
      pid(ej::readU32(json, "pid")),
      bundleVersion(ej::readText(json, "bundleVersion")),
      bundleIdentifier(ej::readText(json, "bundleIdentifier")),
      windowsInfo(windowsInfoOf(json)) {
  // A null name (only inside a list) is the empty name; a missing one is none.
  const Value* name = ej::member(json, "localizedName");
  if (name != nullptr && name->is_null()) localizedName = std::string();
  else localizedName = ej::readText(json, "localizedName");
}

Value TRRuntimeApp::coreJSONObject() const {
  return ej::Object{{"localizedName", ej::textOrEmpty(localizedName)},
                    {"path", ej::textOrEmpty(path)},
                    {"pid", std::uint64_t{pid}},
                    {"bundleVersion", ej::textOrEmpty(bundleVersion)},
                    {"bundleIdentifier", ej::textOrEmpty(bundleIdentifier)},
                    {"windowsInfo", windowsInfoJSON(windowsInfo)}};
}

std::string TRRuntimeApp::appID() const {
  if (bundleIdentifier) return *bundleIdentifier;
  if (path) {
    // The last component, trailing slashes ignored, as the platform's path component is taken.
    std::string_view p = *path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // For "/Applications/Notes.app/" the loop has dropped the final slash, the last one left is at
    // index 13, and the result is "Notes.app". A path of "/" keeps its single character and is
    // returned whole, as is a path without a slash; an empty path gives an empty identifier.
    const auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos || p.size() == 1 ? p : p.substr(slash + 1));
  }
  return std::string(kTRRuntimeAppGenericIdentifier);
}

std::shared_ptr<TRRuntimeApp> TRRuntimeApp::copy() const {
  auto out = std::make_shared<TRRuntimeApp>(*this);
  // The copy constructor has only copied the pointer, so without this step both applications would
  // share one info object and a change through one would show in the other.
  out->windowsInfo = copyOf(windowsInfo);
  return out;
}

bool TRRuntimeApp::isValid(const Value* value) { return ej::hasValue(value); }

TRRecentAppRepository::TRRecentAppRepository(const Value& json) {
  auto apps = ej::readList(&json, ej::objectEntity<TRRuntimeApp>);
  // When no list could be read, the repository stays empty, so callers can't tell that case from a
  // list without entries.
  if (apps) apps_ = std::move(*apps);
}

Value TRRecentAppRepository::coreJSONObject() const {
  return ej::writeList(apps_, [](const AppPtr& app) { return app->coreJSONObject(); });
}

TRRuntimeLaunchApp::TRRuntimeLaunchApp(const Value& json)
    : path(ej::readText(json, "path")), requestID(ej::readI32(json, "requestIdentifier")), windowsInfo(windowsInfoOf(json)) {}

Value TRRuntimeLaunchApp::coreJSONObject() const {
  return ej::Object{{"path", ej::textOrEmpty(path)},
                    {"requestIdentifier", std::int64_t{requestID}},
                    {"windowsInfo", windowsInfoJSON(windowsInfo)}};
}

std::shared_ptr<TRRuntimeLaunchApp> TRRuntimeLaunchApp::copy() const {
  auto out = std::make_shared<TRRuntimeLaunchApp>(*this);
  // Replaces the pointer shared by the copy constructor with a clone, as in TRRuntimeApp::copy().
  out->windowsInfo = copyOf(windowsInfo);
  return out;
}

bool TRRuntimeLaunchApp::isValid(const Value* value) { return ej::hasValue(value); }

}  // namespace app::runtime_system

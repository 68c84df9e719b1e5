// Applications in the state tree: where an application is found on a Windows computer
// (`TRRuntimeAppWindowsInfo`), one application (`TRRuntimeApp`, "workspace.frontmost_app", in
// camelCase JSON), the dock's list of them (`TRRecentAppRepository`) and the tablet's request to
// launch one (`TRRuntimeLaunchApp`). The request's path comes from the tablet: whoever acts on it
// launches only what this machine listed itself. No value equality; not guarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Runtime/qx_core_state_sync.h"
#include "sorvik_utils/json/value.h"

namespace app::runtime_system {

enum class TRWindowsInfoType : std::uint32_t {
  Undefined = 0,
  Window = 1,
  FileShortcut = 2,
  PackagedAppShortcut = 3,
  VisualItem = 4,  // tag "Unknown"
};

inline constexpr std::string_view kTRRuntimeAppGenericIdentifier = "TRRuntimeApp-GenericIdentifier";

class TRRuntimeAppWindowsInfo final : public framework::runtime::QXCoreJSONProperty {
 public:
  TRRuntimeAppWindowsInfo() = default;
  // The first of "Window", "FileShortcut", "PackagedAppShortcut", "Unknown" that is present and
  // not null; none of them logs an Error line and leaves the type undefined.
  explicit TRRuntimeAppWindowsInfo(const sorvik_utils::json::Value& json);
  // JSON null, after an Error line, for the undefined type.
  sorvik_utils::json::Value coreJSONObject() const override;
  // None, after the same Error line, for the undefined type.
  std::optional<sorvik_utils::json::Value> jsonObject() const;

  TRWindowsInfoType windowsInfoType = TRWindowsInfoType::Undefined;
  std::optional<std::string> windowTitle;
  std::int64_t windowHandle = 0;
  std::optional<std::string> shortcutLink;
  std::optional<std::string> shortcutAppId;
  std::optional<std::string> automationId;

  // "Window: …", "FileShortcut: …", "PackagedAppShortcut: …", "VisualItem: …" or "TypeUndefined".
  std::string description() const;
  std::shared_ptr<TRRuntimeAppWindowsInfo> copy() const { return std::make_shared<TRRuntimeAppWindowsInfo>(*this); }
  static bool isValid(const sorvik_utils::json::Value* value);
};

class TRRuntimeApp final : public framework::runtime::QXCoreJSONProperty {
 public:
  TRRuntimeApp() = default;
  explicit TRRuntimeApp(const sorvik_utils::json::Value& json);
  sorvik_utils::json::Value coreJSONObject() const override;

  std::optional<std::string> localizedName;
  std::optional<std::string> path;
  std::uint32_t pid = 0;
  std::optional<std::string> bundleVersion;
  std::optional<std::string> bundleIdentifier;
  std::shared_ptr<TRRuntimeAppWindowsInfo> windowsInfo;

  // The bundle identifier when there is one (empty counts), else the last path component, else
  // "TRRuntimeApp-GenericIdentifier".
  std::string appID() const;
  // Copies of the texts and of the windows info.
  std::shared_ptr<TRRuntimeApp> copy() const;
  static bool isValid(const sorvik_utils::json::Value* value);
};

class TRRecentAppRepository final : public framework::runtime::QXCoreJSONProperty {
 public:
  using AppPtr = std::shared_ptr<TRRuntimeApp>;

  TRRecentAppRepository() = default;
  explicit TRRecentAppRepository(const sorvik_utils::json::Value& json);
  explicit TRRecentAppRepository(std::vector<AppPtr> apps) : apps_(std::move(apps)) {}
  sorvik_utils::json::Value coreJSONObject() const override;

  const std::vector<AppPtr>& apps() const { return apps_; }
  void setApps(std::vector<AppPtr> apps) { apps_ = std::move(apps); }
  std::size_t count() const { return apps_.size(); }
  auto begin() const { return apps_.begin(); }
  auto end() const { return apps_.end(); }

 private:
  std::vector<AppPtr> apps_;
};

class TRRuntimeLaunchApp final : public framework::runtime::QXCoreJSONProperty {
 public:
  TRRuntimeLaunchApp() = default;
  explicit TRRuntimeLaunchApp(const sorvik_utils::json::Value& json);
  sorvik_utils::json::Value coreJSONObject() const override;

  std::optional<std::string> path;
  // Higher identifiers are newer.
  std::int32_t requestID = 0;
  std::shared_ptr<TRRuntimeAppWindowsInfo> windowsInfo;

  std::shared_ptr<TRRuntimeLaunchApp> copy() const;
  static bool isValid(const sorvik_utils::json::Value* value);
};

}  // namespace app::runtime_system

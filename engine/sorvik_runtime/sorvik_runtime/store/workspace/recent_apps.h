// The recent-apps node ("workspace.recent_apps"): the applications the Mac offers to the tablet
// (published by the Mac) and the tablet's request to launch one of them (published by the
// tablet), both in memory only. The node only stores the request: launching is the application's
// Dock mirror's decision, and nothing in the engine acts on it.
//
// Value types: `RecentApp` (also the workspace's frontmost application), `RecentAppRepository`
// (a bare array), `LaunchAppRequest` and `WindowsInfo` (one of four cases, each an object with
// one member named after the case). The keys of these records are camelCase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sorvik_utils/json/codec.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_runtime/sorvik_runtime/store/type_info.h"

namespace sorvik_runtime::store::workspace::recent_apps {

// The four cases of `WindowsInfo`.
namespace windows_info {
struct Window {
  std::string title;
  std::int64_t handle = 0;
  friend bool operator==(const Window&, const Window&) = default;
};
struct PackagedAppShortcut {
  std::string aumid;
  friend bool operator==(const PackagedAppShortcut&, const PackagedAppShortcut&) = default;
};
struct FileShortcut {
  std::string link;
  friend bool operator==(const FileShortcut&, const FileShortcut&) = default;
};
struct Unknown {
  std::string id;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace windows_info

// How an application is found on a Windows host. The Mac side never sets it.
struct WindowsInfo {
  using Window = windows_info::Window;
  using PackagedAppShortcut = windows_info::PackagedAppShortcut;
  using FileShortcut = windows_info::FileShortcut;
  using Unknown = windows_info::Unknown;

  std::variant<Window, PackagedAppShortcut, FileShortcut, Unknown> value;
  friend bool operator==(const WindowsInfo&, const WindowsInfo&) = default;
};

struct RecentApp {
  std::optional<std::string> localized_name{};
  std::optional<std::string> path{};
  std::uint32_t pid = 0;
  std::optional<std::string> bundle_version{};
  std::optional<std::string> bundle_identifier{};
  std::optional<WindowsInfo> windows_info{};
  friend bool operator==(const RecentApp&, const RecentApp&) = default;
};

// Stored unchanged: no bound, order or de-duplication.
struct RecentAppRepository {
  std::vector<RecentApp> apps;
  friend bool operator==(const RecentAppRepository&, const RecentAppRepository&) = default;
};

// The tablet's request. Untrusted input: it is data to store and publish, never a command here.
struct LaunchAppRequest {
  std::optional<std::string> path{};
  std::uint32_t request_identifier = 0;
  std::optional<WindowsInfo> windows_info{};
  friend bool operator==(const LaunchAppRequest&, const LaunchAppRequest&) = default;
};

inline type_info::TypeInfo ffi_type(std::type_identity<RecentApp>) {
  return type_info::custom("sorvik_runtime::store::workspace::recent_apps::RecentApp");
}
inline type_info::TypeInfo ffi_type(std::type_identity<RecentAppRepository>) {
  return type_info::custom("sorvik_runtime::store::workspace::recent_apps::RecentAppRepository");
}
inline type_info::TypeInfo ffi_type(std::type_identity<LaunchAppRequest>) {
  return type_info::custom("sorvik_runtime::store::workspace::recent_apps::LaunchAppRequest");
}

#define SORVIK_RECENT_APPS_KEYS(P, N)                                                   \
  P(recent_app_repository, RecentAppRepository, Temporary, Server, RecentAppRepository{}) \
  P(launch_app_request, LaunchAppRequest, Temporary, Client, LaunchAppRequest{})

// Its reset ignores the force flag: both keys are temporary and always return to their defaults.
class RecentAppSystem : public node::NodeBase {
  SORVIK_NODE_DECLARE(RecentAppSystem)
  SORVIK_RECENT_APPS_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)
};

}  // namespace sorvik_runtime::store::workspace::recent_apps

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::workspace::recent_apps::WindowsInfo> {
  static void write(Writer& w, const sorvik_runtime::store::workspace::recent_apps::WindowsInfo& v);
  static Result<sorvik_runtime::store::workspace::recent_apps::WindowsInfo> read(Reader& r);
};
template <>
struct Codec<sorvik_runtime::store::workspace::recent_apps::RecentApp> {
  static void write(Writer& w, const sorvik_runtime::store::workspace::recent_apps::RecentApp& v);
  static Result<sorvik_runtime::store::workspace::recent_apps::RecentApp> read(Reader& r);
};
template <>
struct Codec<sorvik_runtime::store::workspace::recent_apps::RecentAppRepository> {
  static void write(Writer& w, const sorvik_runtime::store::workspace::recent_apps::RecentAppRepository& v);
  static Result<sorvik_runtime::store::workspace::recent_apps::RecentAppRepository> read(Reader& r);
};
template <>
struct Codec<sorvik_runtime::store::workspace::recent_apps::LaunchAppRequest> {
  static void write(Writer& w, const sorvik_runtime::store::workspace::recent_apps::LaunchAppRequest& v);
  static Result<sorvik_runtime::store::workspace::recent_apps::LaunchAppRequest> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec

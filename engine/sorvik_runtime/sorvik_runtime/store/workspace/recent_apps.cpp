/*
 * Converts the recent-apps records to and from JSON and defines the node that holds them. Each
 * record pairs a constant member table with a callback that receives a position in that table, so
 * the table order and the switch order must change together. `WindowsInfo` wraps such a record in
 * an object whose single key names the active case. `RecentApp` and `LaunchAppRequest` both embed
 * it as an optional value, and `RecentAppRepository` adds no object of its own around its list.
 * Read errors are returned to the caller unchanged, and no partly filled record is handed out.
 */
#include "sorvik_runtime/sorvik_runtime/store/workspace/recent_apps.h"

#include "sorvik_runtime/sorvik_runtime/store/record_io.h"
#include "sorvik_utils/json/variant.h"

namespace sorvik_runtime::store::workspace::recent_apps {

SORVIK_NODE_DEFINE_PLAIN(RecentAppSystem, SORVIK_RECENT_APPS_KEYS)

}  // namespace sorvik_runtime::store::workspace::recent_apps

namespace sorvik_utils::json::codec {

using sorvik_runtime::store::record_io::read_into;
using sorvik_runtime::store::workspace::recent_apps::LaunchAppRequest;
using sorvik_runtime::store::workspace::recent_apps::RecentApp;
using sorvik_runtime::store::workspace::recent_apps::RecentAppRepository;
using sorvik_runtime::store::workspace::recent_apps::WindowsInfo;

namespace {

// Indexed by `variant::index()` when writing and by the tag's index when reading, so the order
// must match the alternatives of `WindowsInfo::value`. Swapping two names here would label one
// case's payload as another.
constexpr std::string_view kCaseNames[] = {"Window", "PackagedAppShortcut", "FileShortcut", "Unknown"};
constexpr variant::Carries kCaseCarries[] = {variant::Carries::Fields, variant::Carries::Fields,
                                                 variant::Carries::Fields, variant::Carries::Fields};
constexpr Member kWindowMembers[] = {{"title"}, {"handle"}};
constexpr Member kAumidMembers[] = {{"aumid"}};
constexpr Member kLinkMembers[] = {{"link"}};
constexpr Member kIdMembers[] = {{"id"}};

// The flag is set on exactly the members whose fields are `std::optional`; `pid` is the one
// without it. The positions 0 to 5 are the case numbers in the `RecentApp` codec below.
constexpr Member kRecentAppMembers[] = {
    {"localizedName", true}, {"path", true}, {"pid"}, {"bundleVersion", true}, {"bundleIdentifier", true},
    {"windowsInfo", true}};
constexpr Member kLaunchMembers[] = {{"path", true}, {"requestIdentifier"}, {"windowsInfo", true}};

// One text field of a single-field case.
Result<std::string> read_one_text_case(Reader& r, std::string_view record_name, std::span<const Member> members) {
  // The callback ignores its index because each table passed in has a single member. With a second
  // text member, both values would land in this one string.
  std::string text;
  auto ok = read_record(r, record_name, members, [&](std::size_t) { return read_into(r, text); });
  if (!ok) return std::unexpected(ok.error());
  return text;
}

}  // namespace

// The key comes from the active alternative's index and the payload from its type. A window titled
// "Notes" with handle 7 becomes {"Window":{"title":"Notes","handle":7}}.
void Codec<WindowsInfo>::write(Writer& w, const WindowsInfo& v) {
  w.begin_object();
  w.key(kCaseNames[v.value.index()]);
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, WindowsInfo::Window>) {
          write_record(w, kWindowMembers, [&](std::size_t i) {
            if (i == 0) w.string(c.title);
            else w.signed_integer(c.handle);
          });
        } else if constexpr (std::is_same_v<C, WindowsInfo::PackagedAppShortcut>) {
          write_record(w, kAumidMembers, [&](std::size_t) { w.string(c.aumid); });
        } else if constexpr (std::is_same_v<C, WindowsInfo::FileShortcut>) {
          write_record(w, kLinkMembers, [&](std::size_t) { w.string(c.link); });
        } else {
          write_record(w, kIdMembers, [&](std::size_t) { w.string(c.id); });
        }
      },
      v.value);
  w.end_object();
}

Result<WindowsInfo> Codec<WindowsInfo>::read(Reader& r) {
  // The tag is read first because it decides which member table applies to the payload that
  // follows. The outer object stays open until `close_tagged` below.
  auto tag = variant::read_tag(r, kCaseNames, kCaseCarries);
  if (!tag) return std::unexpected(tag.error());
  WindowsInfo out;
  switch (tag->index) {
    case 0: {
      WindowsInfo::Window c;
      auto ok = read_record(r, "variant WindowsInfo::Window", kWindowMembers, [&](std::size_t i) -> Result<void> {
        return i == 0 ? read_into(r, c.title) : read_into(r, c.handle);
      });
      if (!ok) return std::unexpected(ok.error());
      out.value = std::move(c);
      break;
    }
    case 1: {
      auto t = read_one_text_case(r, "variant WindowsInfo::PackagedAppShortcut", kAumidMembers);
      if (!t) return std::unexpected(t.error());
      out.value = WindowsInfo::PackagedAppShortcut{std::move(*t)};
      break;
    }
    case 2: {
      auto t = read_one_text_case(r, "variant WindowsInfo::FileShortcut", kLinkMembers);
      if (!t) return std::unexpected(t.error());
      out.value = WindowsInfo::FileShortcut{std::move(*t)};
      break;
    }
    // Index 3, the case literally named "Unknown". It is a normal case with an `id`, not a
    // fallback for names missing from the table.
    default: {
      auto t = read_one_text_case(r, "variant WindowsInfo::Unknown", kIdMembers);
      if (!t) return std::unexpected(t.error());
      out.value = WindowsInfo::Unknown{std::move(*t)};
      break;
    }
  }
  // Runs after the payload of every case, so a value is returned only once its enclosing object
  // has been closed properly.
  if (auto c = variant::close_tagged(r); !c) return std::unexpected(c.error());
  return out;
}

void Codec<RecentApp>::write(Writer& w, const RecentApp& v) {
  write_record(w, kRecentAppMembers, [&](std::size_t i) {
    switch (i) {
      case 0: Codec<std::optional<std::string>>::write(w, v.localized_name); break;
      case 1: Codec<std::optional<std::string>>::write(w, v.path); break;
      case 2: w.unsigned_integer(v.pid); break;
      case 3: Codec<std::optional<std::string>>::write(w, v.bundle_version); break;
      case 4: Codec<std::optional<std::string>>::write(w, v.bundle_identifier); break;
      default: Codec<std::optional<WindowsInfo>>::write(w, v.windows_info); break;
    }
  });
}

Result<RecentApp> Codec<RecentApp>::read(Reader& r) {
  RecentApp v;
  // Values are stored by member index rather than by arrival. Fields the callback does not visit
  // keep the defaults of `v`.
  auto ok = read_record(r, "RecentApp", kRecentAppMembers, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_into(r, v.localized_name);
      case 1: return read_into(r, v.path);
      case 2: return read_into(r, v.pid);
      case 3: return read_into(r, v.bundle_version);
      case 4: return read_into(r, v.bundle_identifier);
      default: return read_into(r, v.windows_info);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

void Codec<RecentAppRepository>::write(Writer& w, const RecentAppRepository& v) {
  Codec<std::vector<RecentApp>>::write(w, v.apps);
}

Result<RecentAppRepository> Codec<RecentAppRepository>::read(Reader& r) {
  // Other kinds are refused here so that the message names the repository type instead of a plain
  // sequence. The '\0' kind is let through, which leaves the error for it to the vector codec.
  if (r.peek_kind() != '[' && r.peek_kind() != '\0') {
    return std::unexpected(r.invalid_type("tuple struct RecentAppRepository"));
  }
  auto apps = Codec<std::vector<RecentApp>>::read(r);
  if (!apps) return std::unexpected(apps.error());
  return RecentAppRepository{std::move(*apps)};
}

void Codec<LaunchAppRequest>::write(Writer& w, const LaunchAppRequest& v) {
  // The positions follow `kLaunchMembers`: 0 is the path, 1 the request identifier, and the
  // default branch is 2, the windows information.
  write_record(w, kLaunchMembers, [&](std::size_t i) {
    switch (i) {
      case 0: Codec<std::optional<std::string>>::write(w, v.path); break;
      case 1: w.unsigned_integer(v.request_identifier); break;
      default: Codec<std::optional<WindowsInfo>>::write(w, v.windows_info); break;
    }
  });
}

Result<LaunchAppRequest> Codec<LaunchAppRequest>::read(Reader& r) {
  LaunchAppRequest v;
  auto ok = read_record(r, "LaunchAppRequest", kLaunchMembers, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_into(r, v.path);
      case 1: return read_into(r, v.request_identifier);
      default: return read_into(r, v.windows_info);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec

// Desktop entries through GIO: an entry matches by its StartupWMClass (either part of WM_CLASS,
// without case) or, failing that, by the name of its executable.
#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <filesystem>

#include "platform/workspace/frontmost_application.h"
#include "sorvik_utils/unicode_case.h"

namespace platform::workspace {
namespace {

std::string lowered(const std::string& text) { return sorvik_utils::unicode_case::to_lowercase(text); }

// An id that is nothing but ".desktop" is kept whole, so stripping never makes an id empty.
std::string withoutSuffix(std::string id) {
  constexpr std::string_view kSuffix = ".desktop";
  if (id.size() > kSuffix.size() && id.ends_with(kSuffix)) id.resize(id.size() - kSuffix.size());
  return id;
}

class GioDesktopEntries final : public DesktopEntries {
 public:
  // One pass looks for both kinds of match. The first class match ends it and wins; an executable
  // match is only remembered, since a later entry may still match by class. Among several entries
  // with the same executable, the first listed is taken.
  std::optional<DesktopEntry> match(const std::string& wm_instance, const std::string& wm_class,
                                    const std::string& executable) override {
    GList* all = g_app_info_get_all();
    std::optional<DesktopEntry> by_class;
    std::optional<DesktopEntry> by_executable;
    const std::string exe_name = std::filesystem::path(executable).filename().string();
    for (GList* item = all; item && !by_class; item = item->next) {
      auto* info = G_APP_INFO(item->data);
      if (!G_IS_DESKTOP_APP_INFO(info)) continue;
      const char* id = g_app_info_get_id(info);
      if (!id) continue;
      const char* name = g_app_info_get_name(info);
      DesktopEntry entry{withoutSuffix(id), name ? name : ""};
      if (const char* startup = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info))) {
        const std::string wanted = lowered(startup);
        if (wanted == lowered(wm_class) || wanted == lowered(wm_instance)) by_class = entry;
      }
      const char* command = g_app_info_get_executable(info);
      // Only file names are compared, so a command "krita" matches "/opt/krita/bin/krita". An
      // unknown executable has an empty name and must not match anything.
      if (!by_executable && command && !exe_name.empty() &&
          std::filesystem::path(command).filename().string() == exe_name)
        by_executable = entry;
    }
    // Frees the list and its references. The results hold their own copies of id and name, so they
    // stay valid.
    g_list_free_full(all, g_object_unref);
    return by_class ? by_class : by_executable;
  }
};

}  // namespace

std::unique_ptr<DesktopEntries> system_desktop_entries() { return std::make_unique<GioDesktopEntries>(); }

}  // namespace platform::workspace

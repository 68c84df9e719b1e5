// The desktop's applications through GIO (entries, favourites, default handlers, launching) and
// the X server's client list through xcb, whose errors come back as replies (a window gone while
// it is read is skipped) rather than through a process-wide handler.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/dispatch/fd_watch.h"
#include "platform/workspace/applications.h"
#include "platform/workspace/frontmost_application.h"

namespace platform::workspace {
namespace {

// GIO keeps ownership of the file name, so it is copied out. Null, an info of another kind or an
// entry without a file all give an empty string, which the callers here read as "no entry".
std::string entryFile(GAppInfo* info) {
  if (!info || !G_IS_DESKTOP_APP_INFO(info)) return {};
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
  return file ? file : "";
}

// Takes ids with or without the suffix. resolve_application gives "org.kde.krita", found at the
// first try as "org.kde.krita.desktop"; a favourite already named "org.kde.krita.desktop" fails
// that try, with its doubled suffix, and is found at the second. Empty when neither names an
// installed entry.
std::string entryFileOfId(const std::string& id) {
  GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str());
  if (!info) info = g_desktop_app_info_new(id.c_str());
  if (!info) return {};
  std::string file = entryFile(G_APP_INFO(info));
  g_object_unref(info);
  return file;
}

// Waits for the server's answer, so each call costs a round trip. The 0 lets the server create a
// name it does not know yet; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return value;
}

// The property's bytes; empty when the window or the property is gone.
std::string property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  // The length is counted in 4-byte units, so at most 65536 * 4 = 262144 bytes are asked for.
  auto cookie = xcb_get_property(connection, 0, window, name, type, 0, 1 << 16);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
  std::string out;
  if (reply) {
    out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
               static_cast<std::size_t>(xcb_get_property_value_length(reply)) * (reply->format / 8));
    free(reply);
  }
  return out;
}

// Owns the connection from construction on, even if start fails or is never called. The
// destructor's order matters: clearing the flag silences notices already queued, the descriptor
// watch goes next because its callback polls the connection, and the connection is closed last.
class XcbApplicationsWatch final : public ApplicationsWatch {
 public:
  explicit XcbApplicationsWatch(xcb_connection_t* connection) : connection_(connection) {}
  ~XcbApplicationsWatch() override {
    alive_->store(false);
    watch_.reset();
    xcb_disconnect(connection_);
  }

  bool start(xcb_atom_t clientList, std::shared_ptr<dispatch::MainQueue> queue, std::function<void()> changed) {
    auto watch = dispatch::FdWatch::start(
        xcb_get_file_descriptor(connection_), "Application list",
        [connection = connection_, clientList, queue = std::move(queue), changed = std::move(changed), alive = alive_] {
          bool listChanged = false;
          // One wake-up may stand for several events, so all are taken before deciding. Three
          // changes of the client list read together give a single notice.
          while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The top bit of response_type only marks events sent by another client, so it is
            // masked off before the comparison. Other root properties change too, hence the check
            // of the atom.
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == clientList)
              listChanged = true;
            free(event);
          }
          if (!listChanged) return;
          queue->post([alive, changed] {
            // Checked when the job runs, not when it is posted, since the watch may be released in
            // between.
            if (alive->load()) changed();
          });
        });
    if (!watch) return false;
    watch_ = std::move(*watch);
    return true;
  }

 private:
  xcb_connection_t* connection_;
  // Shared with the posted jobs, which may outlive this object and still have to read it.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<dispatch::FdWatch> watch_;
};

class DesktopApplications final : public Applications {
 public:
  std::optional<ApplicationEntry> entryAtPath(const std::string& path) override {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info) return std::nullopt;
    ApplicationEntry entry;
    if (const char* id = g_app_info_get_id(G_APP_INFO(info))) {
      std::string text = id;
      // 8 is the length of ".desktop": "org.kde.krita.desktop" has 21 characters and is cut to the
      // 13 of "org.kde.krita".
      if (text.ends_with(".desktop")) text.resize(text.size() - 8);
      entry.id = text;
    }
    if (const char* name = g_app_info_get_name(G_APP_INFO(info))) entry.name = name;
    entry.background = g_desktop_app_info_get_nodisplay(info) || g_desktop_app_info_get_is_hidden(info);
    g_object_unref(info);
    return entry;
  }

  // Opens a connection for this one call and asks each listed window for its process and class.
  // Every property read is a round trip, so the time taken grows with the number of windows.
  std::vector<RunningApplication> runningApplications() override {
    std::vector<RunningApplication> out;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even on failure, and that object still has to be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return out;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::string list = property(connection, root, atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    for (std::size_t at = 0; at + sizeof(xcb_window_t) <= list.size(); at += sizeof(xcb_window_t)) {
      xcb_window_t window;
      // Copied rather than cast, because the string's bytes need not be aligned for a window id.
      std::memcpy(&window, list.data() + at, sizeof window);
      const std::string pidBytes = property(connection, window, pidAtom, XCB_ATOM_CARDINAL);
      std::uint32_t pid = 0;
      if (pidBytes.size() >= sizeof pid) std::memcpy(&pid, pidBytes.data(), sizeof pid);
      // Windows without a pid are left out, and the first window of a process stands for it: pids
      // 40, 41, 40 give 40, 41. Testing here also spares repeated windows the search through the
      // installed entries.
      if (pid == 0 || std::any_of(out.begin(), out.end(), [&](const auto& app) { return app.pid == pid; })) continue;
      const std::string wmClass = property(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
      // WM_CLASS holds two strings, each ended by a zero byte: "krita\0Krita\0" gives the instance
      // "krita" and the class "Krita". Without a zero byte the whole value is the instance and the
      // class stays empty.
      const std::string instance = wmClass.substr(0, wmClass.find('\0'));
      const std::size_t second = wmClass.find('\0');
      std::string klass = second == std::string::npos ? std::string() : wmClass.substr(second + 1);
      if (!klass.empty() && klass.back() == '\0') klass.pop_back();
      const FrontmostApplication app = resolve_application(pid, instance, klass, *entries_);
      // When no entry matched, the id is the executable's name or the instance. It is looked up
      // all the same, and entryPath stays empty if no entry file bears that name.
      out.push_back({pid, entryFileOfId(app.id)});
    }
    xcb_disconnect(connection);
    return out;
  }

  std::vector<std::string> favoritePaths() override {
    std::vector<std::string> out;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // g_settings_new ends the program when the schema is not installed, and reading an unknown key
    // is fatal too, so both are looked up first. TRUE also searches the parent schema sources.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
    if (!schema) return out;
    const bool hasKey = g_settings_schema_has_key(schema, "favorite-apps");
    g_settings_schema_unref(schema);
    if (!hasKey) return out;
    GSettings* settings = g_settings_new("org.gnome.shell");
    gchar** ids = g_settings_get_strv(settings, "favorite-apps");
    for (gchar** id = ids; id && *id; ++id) {
      // A favourite whose entry is no longer installed is skipped; the others keep their order.
      if (std::string file = entryFileOfId(*id); !file.empty()) out.push_back(std::move(file));
    }
    g_strfreev(ids);
    g_object_unref(settings);
    return out;
  }

  std::optional<std::string> fileManagerPath() override {
    // FALSE also accepts a handler that opens only local paths and no URIs.
    GAppInfo* info = g_app_info_get_default_for_type("inode/directory", FALSE);
    if (!info) return std::nullopt;
    std::string file = entryFile(info);
    g_object_unref(info);
    if (file.empty()) return std::nullopt;
    return file;
  }

  bool launch(const std::string& path) override {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info) return false;
    GError* error = nullptr;
    // Starts the application with no files and no launch context. The error's text is dropped; the
    // caller learns only the result.
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(info);
    return launched;
  }

  std::unique_ptr<ApplicationsWatch> watchRunningApplications(std::shared_ptr<dispatch::MainQueue> queue,
                                                             std::function<void()> changed) override {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return nullptr;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Property changes of the root window are reported only to clients that select them, and
    // _NET_CLIENT_LIST is such a property.
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t clientList = atom(connection, "_NET_CLIENT_LIST");
    xcb_flush(connection);
    auto watch = std::make_unique<XcbApplicationsWatch>(connection);
    // The watch already owns the connection, so returning here closes it through the destructor.
    if (!watch->start(clientList, std::move(queue), std::move(changed))) return nullptr;
    return watch;
  }

 private:
  // Keeps no list between calls: each match goes through the entries installed at that moment.
  std::unique_ptr<DesktopEntries> entries_ = system_desktop_entries();
};

}  // namespace

std::shared_ptr<Applications> system_applications() { return std::make_shared<DesktopApplications>(); }

// Accepts the id with or without ".desktop", as entryFileOfId tries both forms.
std::optional<std::string> application_path_for_id(const std::string& desktop_id) {
  std::string file = entryFileOfId(desktop_id);
  return file.empty() ? std::nullopt : std::optional(std::move(file));
}

bool open_url(const std::string& url) {
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return opened;
}

}  // namespace platform::workspace

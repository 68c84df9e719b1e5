/*
 * Keeps the stacking level of top-level windows and picks the windowing backend for its callers.
 * Windows are keyed by address in one static registry, which QXSetWindowLevel fills and the
 * window's destruction clears; QXOrderFront reads it to decide which windows to raise. The backend
 * is chosen on each call: an installed one first, else the platform's, made once and kept.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"

#include <QGuiApplication>
#include <QPointer>

#include <map>

namespace app::screen_manager_ui {
namespace {

using platform::windowing::NativeWindow;
using platform::windowing::WindowLevels;

class NoWindowState final : public platform::windowing::WindowState {
 public:
  void setClickThrough(NativeWindow, bool) override {}
  void setStickyAbove(NativeWindow) override {}
};

std::shared_ptr<platform::windowing::WindowState>& installedState() {
  static std::shared_ptr<platform::windowing::WindowState> state;
  return state;
}

std::shared_ptr<platform::windowing::WindowState>& platformState() {
  static std::shared_ptr<platform::windowing::WindowState> state;
  return state;
}

struct LevelRegistry {
  WindowLevels levels;
  std::map<WindowLevels::Key, QPointer<QWidget>> windows;
  std::map<WindowLevels::Key, int> levelOf;
};

LevelRegistry& registry() {
  static LevelRegistry instance;
  return instance;
}

// The address identifies a window only while it lives. A later widget may get the same one, which
// is why the entry has to go on destruction.
WindowLevels::Key keyOf(const QWidget& window) { return reinterpret_cast<WindowLevels::Key>(&window); }

}  // namespace

platform::windowing::WindowState& QXRegionWindowState() {
  if (const auto& installed = installedState()) return *installed;
  auto& state = platformState();
  if (!state) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) state = platform::windowing::x11_window_state();
    // A null X11 state ends up here too, so the dereference below has an object on either path.
    if (!state) state = std::make_shared<NoWindowState>();
  }
  return *state;
}

void QXInstallRegionWindowState(std::shared_ptr<platform::windowing::WindowState> state) {
  installedState() = std::move(state);
}

NativeWindow QXNativeWindow(QWidget& window) {
  // Without X a test's own backend still hears about the window.
  if (QGuiApplication::platformName() != QLatin1String("xcb") && !installedState()) return 0;
  return NativeWindow(window.winId());
}

void QXPrepareRegionTopLevel(QWidget& window, bool translucent) {
  // Qt hides a visible window when its flags are set, so this belongs before the first show.
  window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                        Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  if (translucent) {
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_NoSystemBackground);
  }
}

void QXSetWindowLevel(QWidget& window, int level) {
  auto& r = registry();
  const auto key = keyOf(window);
  if (!r.windows.contains(key)) {
    r.windows[key] = &window;
    // Connected once per window. It captures the key and not the window, whose QWidget part is
    // already gone when destroyed is emitted.
    QObject::connect(&window, &QObject::destroyed, [key] {
      auto& reg = registry();
      reg.levels.remove(key);
      reg.windows.erase(key);
      reg.levelOf.erase(key);
    });
  }
  r.levels.setLevel(key, level);
  r.levelOf[key] = level;
}

int QXWindowLevel(const QWidget& window) {
  const auto& r = registry();
  const auto it = r.levelOf.find(keyOf(window));
  return it == r.levelOf.end() ? 0 : it->second;
}

void QXOrderFront(QWidget& window) {
  auto& r = registry();
  const auto key = keyOf(window);
  if (!r.windows.contains(key)) QXSetWindowLevel(window, 0);
  const int level = r.levelOf[key];
  // Raising a level 3 window beside others at 0, 3 and 5 calls raise on it and on the 5; the 0 and
  // the other 3 are skipped.
  for (const auto other : r.levels.raise(key)) {
    QWidget* widget = r.windows[other];
    if (!widget || !widget->isVisible()) continue;
    if (other == key || r.levelOf[other] > level) widget->raise();
  }
}

void QXApplyStickyAbove(QWidget& window) {
  if (const NativeWindow native = QXNativeWindow(window)) QXRegionWindowState().setStickyAbove(native);
}

}  // namespace app::screen_manager_ui

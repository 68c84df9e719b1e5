/*
 * Resolves a textual menu path to live Qt actions, opens the menus down to them and tells when
 * they are on screen. find() matches each segment against the menu before it and fills a Found,
 * whose chain open() and shown() then walk. A Found with an error may still hold part of a chain,
 * so the error is checked first. Its actions are raw pointers, good only while the menus keep
 * them.
 */
#include "app/Orivane/Orivane/menu_paths.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

namespace app::orivane::menu_paths {
namespace {

constexpr std::string_view kSeparator = " > ";

std::string text(const QAction* action) {
  QString shown = action->text();
  // A doubled ampersand stands for a literal one, so it is parked as a control character while the
  // single marks are removed: "Cu&t && Paste" becomes "Cut & Paste".
  shown.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QChar('&')).replace(QChar(1), QChar('&'));
  return shown.toStdString();
}

bool reachable(const QAction* action) { return action->isVisible() && action->isEnabled() && !action->isSeparator(); }

// Gives at least one segment, so front() is valid even for an empty path. In "File > Open" the
// separator is at 4, the next search starts at 7 and "Open" is the rest.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (auto at = path.find(kSeparator); at != std::string::npos; at = path.find(kSeparator, from)) {
    parts.push_back(path.substr(from, at - from));
    from = at + kSeparator.size();
  }
  parts.push_back(path.substr(from));
  return parts;
}

// "#3" counts reachable items only, while a text also matches a disabled or hidden one, which lets
// find() say why it cannot be chosen. With equal texts the first wins; "#0" and "#2x" give null.
QAction* pick(const QList<QAction*>& actions, const std::string& segment) {
  if (segment.size() > 1 && segment[0] == '#') {
    char* end = nullptr;
    const long wanted = std::strtol(segment.c_str() + 1, &end, 10);
    if (*end != '\0' || wanted < 1) return nullptr;
    long seen = 0;
    for (QAction* action : actions)
      if (reachable(action) && ++seen == wanted) return action;
    return nullptr;
  }
  for (QAction* action : actions)
    if (!action->isSeparator() && text(action) == segment) return action;
  return nullptr;
}

std::vector<QMenuBar*> bars() {
  std::vector<QMenuBar*> found;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    for (QMenuBar* bar : window->findChildren<QMenuBar*>()) found.push_back(bar);
  }
  return found;
}

// The menus a found chain shows: the bar's, then each submenu the chain passes through.
std::vector<QMenu*> menusOf(const Found& found) {
  std::vector<QMenu*> menus;
  for (QAction* action : found.chain)
    if (action->menu() != nullptr) menus.push_back(action->menu());
  return menus;
}

// One round trip: every request the program sent before it (the menus' pictures) has been done.
void syncWithTheServer() {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  // The wait for the reply is the point, as the server handles a connection's requests in order.
  // The reply is allocated by xcb and ours to free.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

Found find(const std::string& path) {
  Found found;
  const auto parts = segments(path);
  for (QMenuBar* bar : bars()) {
    QAction* top = pick(bar->actions(), parts.front());
    // Another window's bar may have a usable menu of this name, so the search goes on. Once a top
    // menu fits, a failure further down is final.
    if (top == nullptr || !reachable(top)) continue;
    found.bar = bar;
    found.chain = {top};
    for (std::size_t i = 1; i < parts.size(); ++i) {
      QMenu* menu = found.chain.back()->menu();
      QAction* next = menu != nullptr ? pick(menu->actions(), parts[i]) : nullptr;
      if (next == nullptr) {
        found.error = "no item \"" + parts[i] + "\" under \"" + text(found.chain.back()) + "\"";
        return found;
      }
      if (!reachable(next)) {
        found.error = "\"" + parts[i] + "\" cannot be chosen: disabled or hidden";
        return found;
      }
      found.chain.push_back(next);
    }
    return found;
  }
  found.error = "no menu \"" + parts.front() + "\" on a visible menu bar";
  return found;
}

std::vector<std::string> list() {
  std::vector<std::string> lines;
  std::function<void(const QList<QAction*>&, const std::string&)> walk = [&](const QList<QAction*>& actions,
                                                                            const std::string& prefix) {
    for (const QAction* action : actions) {
      // Disabled items are listed and their submenus walked; a hidden one drops out with
      // everything beneath it.
      if (action->isSeparator() || !action->isVisible()) continue;
      const std::string path = prefix.empty() ? text(action) : prefix + std::string(kSeparator) + text(action);
      lines.push_back(path + "\t" + (action->isEnabled() ? "1" : "0") + "\t" +
                      (action->isCheckable() ? (action->isChecked() ? "1" : "0") : "-"));
      if (action->menu() != nullptr) walk(action->menu()->actions(), path);
    }
  };
  for (QMenuBar* bar : bars()) walk(bar->actions(), "");
  return lines;
}

QMenu* open(const Found& found) {
  if (!found.error.empty() || found.chain.empty()) return nullptr;
  // The bar pops its menu up at once, as a click or its key does; each submenu the same way.
  found.bar->setActiveAction(found.chain.front());
  QMenu* menu = found.chain.front()->menu();
  for (std::size_t i = 1; i < found.chain.size(); ++i) {
    if (menu == nullptr || !menu->isVisible()) return nullptr;
    menu->setActiveAction(found.chain[i]);
    if (menu->activeAction() != found.chain[i]) return nullptr;
    // The last step leaves `menu` at the item's holder: for File, Recent, a.txt it goes from
    // File's menu to Recent's and stays.
    if (i + 1 < found.chain.size()) menu = found.chain[i]->menu();
  }
  return menu != nullptr && menu->isVisible() ? menu : nullptr;
}

bool shown(const Found& found) {
  const auto menus = menusOf(found);
  // Without a window handle a menu has no native window yet. False leaves nothing painted, so the
  // caller can simply ask again.
  for (QMenu* menu : menus) {
    if (!menu->isVisible() || menu->windowHandle() == nullptr || !menu->windowHandle()->isExposed()) return false;
  }
  for (QMenu* menu : menus) menu->repaint();
  syncWithTheServer();
  return true;
}

void closeAll() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

}  // namespace app::orivane::menu_paths

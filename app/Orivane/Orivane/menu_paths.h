// The menus of the program's menu bars named by path, for the test hook: a path is segments
// joined by " > ", each an item's text (mnemonic marks left out) or "#N", the Nth item a keyboard
// reaches (visible, enabled, not a separator; from 1), the first segment naming a menu of the bar.
// Opening goes through the widgets as a user's keys would: the bar's menu, then each submenu.
// Main thread.
#pragma once

#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <string>
#include <vector>

namespace app::orivane::menu_paths {

struct Found {
  QMenuBar* bar = nullptr;
  std::vector<QAction*> chain;  // from the bar's menu down to the named item
  std::string error;            // empty when found
};

Found find(const std::string& path);

// Every item under the visible bars: "path\tenabled\tchecked" ("-" when it does not tick).
std::vector<std::string> list();

// Opens the bar's menu and every submenu down to the item's own menu, the item highlighted.
// Returns the menu that holds the item, or null when one of them did not open.
QMenu* open(const Found& found);

// The menus that `open` showed, once the X server holds their pictures.
bool shown(const Found& found);

void closeAll();

}  // namespace app::orivane::menu_paths

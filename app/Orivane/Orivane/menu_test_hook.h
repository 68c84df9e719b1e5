// The menu hook for the end-to-end tests, off unless TESSARON_DRENNOR_MENU_HOOK is "1": a Unix
// socket "tessaron-drennor-menus" (mode 0600) in $XDG_RUNTIME_DIR, which must be a folder of our
// own user's that nobody else may enter, answering only peers of our own user. One command a
// line, answered in lines (paths as in menu_paths.h):
//   "pid"            the program's process id
//   "list"           every item as "path\tenabled\tchecked", then "end"
//   "show PATH"      opens the menus down to PATH, "shown" once the X server holds their pictures
//   "hide"           closes every open menu, "hidden"
//   "trigger PATH"   opens the menus and chooses the item as Return would: "triggering", then
//                    "done" once the item's action has returned (after a modal window it opened)
// or "error TEXT". Main thread; the returned object stops the hook and removes the socket.
#pragma once

#include <memory>

namespace app::orivane {

class MenuTestHook {
 public:
  virtual ~MenuTestHook() = default;
};

std::unique_ptr<MenuTestHook> startMenuTestHookIfAsked();

}  // namespace app::orivane

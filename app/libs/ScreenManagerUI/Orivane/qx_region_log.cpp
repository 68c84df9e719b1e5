#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"

#include <string>

namespace app::screen_manager_ui {

void QXRegionUILog(const char* method, std::string_view text) {
  // The program's log drops the method, so a line without text would say nothing.
  if (text.empty()) return;
  const std::string message(text);
  __QXComponentLog("UI", method, "%s", message.c_str());
}

void QXRegionSourceLog(framework::foundation::QXLogLevel level, std::string_view source, int line, std::string_view text) {
  framework::foundation::QXLog(source, line, level, "{}", text);
}

}  // namespace app::screen_manager_ui

// The region's log lines: "UI" component lines named by the method, and lines at a level under the
// source path of the region's modules. Any thread.
#pragma once

#include <string_view>

#include "framework/Foundation/qx_log.h"

namespace app::screen_manager_ui {

void QXRegionUILog(const char* method, std::string_view text = {});
void QXRegionSourceLog(framework::foundation::QXLogLevel level, std::string_view source, int line, std::string_view text);

}  // namespace app::screen_manager_ui

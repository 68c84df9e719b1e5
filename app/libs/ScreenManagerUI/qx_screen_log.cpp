/*
 * Log lines pass through one process-wide writer, created on first use and replaceable at run time
 * under a lock.
 */
#include "app/libs/ScreenManagerUI/qx_screen_log.h"

#include <memory>
#include <mutex>

namespace app::screen_manager_ui {
namespace {

std::mutex sink_lock;
std::shared_ptr<const framework::foundation::QXLogWriter> installed;

std::shared_ptr<const framework::foundation::QXLogWriter> writer() {
  const std::lock_guard lock(sink_lock);
  if (!installed) installed = std::make_shared<framework::foundation::QXLogWriter>();
  // The caller gets its own reference, so a writer replaced in the middle of a write lives until
  // that write ends.
  return installed;
}

}  // namespace

void installScreenLogSink(framework::foundation::QXLogSink sink) {
  auto next = std::make_shared<framework::foundation::QXLogWriter>(std::move(sink));
  const std::lock_guard lock(sink_lock);
  installed = std::move(next);
}

void screenLog(QXLogLevel level, const std::string& message, std::source_location where) {
  writer()->write(level, message, where);
}

}  // namespace app::screen_manager_ui

/*
 * Hands each error line to the installed recorder or, when there is none, to the framework's error
 * log. The mutex guards only the pointer to the recorder, never the call through it.
 */
#include "app/libs/StateSync/error_log.h"

#include <memory>
#include <mutex>

#include "framework/Foundation/qx_log.h"

namespace app::state_sync {
namespace {

std::mutex recorder_lock;
std::shared_ptr<const ErrorLogRecorder> recorder;

}  // namespace

void log_error(std::string_view file, int line, std::string_view message) {
  std::shared_ptr<const ErrorLogRecorder> current;
  {
    // The copy keeps the recorder alive if it is replaced during the call.
    std::lock_guard guard(recorder_lock);
    current = recorder;
  }
  if (current) {
    (*current)(file, line, message);
    return;
  }
  framework::foundation::QXErrorLog(file, line, "{}", message);
}

void set_error_log_recorder(ErrorLogRecorder next) {
  std::lock_guard guard(recorder_lock);
  recorder = next ? std::make_shared<const ErrorLogRecorder>(std::move(next)) : nullptr;
}

}  // namespace app::state_sync

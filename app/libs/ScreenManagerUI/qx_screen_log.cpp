#include "app/libs/ScreenManagerUI/qx_screen_log.h"

#include <algorithm>
#include <memory>

namespace app::screen_manager_ui {
namespace {

std::mutex sink_lock;
std::shared_ptr<const framework::foundation::QXLogWriter> installed;

std::shared_ptr<const framework::foundation::QXLogWriter> writer() {
  const std::lock_guard lock(sink_lock);
  if (!installed) installed = std::make_shared<framework::foundation::QXLogWriter>();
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

RecordingScreenLog::RecordingScreenLog() {
  installScreenLogSink([this](QXLogLevel level, std::string_view, int, const std::string& message) {
    const std::lock_guard lock(lock_);
    lines_.push_back({level, message});
  });
}

RecordingScreenLog::~RecordingScreenLog() { installScreenLogSink({}); }

std::vector<RecordingScreenLog::Line> RecordingScreenLog::lines() const {
  const std::lock_guard lock(lock_);
  return lines_;
}

std::size_t RecordingScreenLog::count(QXLogLevel level, const std::string& message) const {
  const std::lock_guard lock(lock_);
  return static_cast<std::size_t>(
      std::ranges::count_if(lines_, [&](const Line& l) { return l.level == level && l.message == message; }));
}

}  // namespace app::screen_manager_ui

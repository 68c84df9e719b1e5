// Records every warning Qt writes while it lives (a message handler in place of the default one),
// for the tests that assert a window paints or shows without one. One at a time, main thread.
#pragma once

#include <QtCore/QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace app::interface_helpers::testing {

class QtWarnings {
 public:
  QtWarnings() {
    std::lock_guard held(lock());
    recorded().clear();
    previous_ = qInstallMessageHandler(&record);
  }
  ~QtWarnings() { qInstallMessageHandler(previous_); }
  QtWarnings(const QtWarnings&) = delete;
  QtWarnings& operator=(const QtWarnings&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard held(lock());
    return recorded();
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& recorded() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    std::lock_guard held(lock());
    recorded().push_back(message.toStdString());
  }
  QtMessageHandler previous_ = nullptr;
};

}  // namespace app::interface_helpers::testing

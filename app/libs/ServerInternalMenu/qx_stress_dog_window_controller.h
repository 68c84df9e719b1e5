// The stress tool: a small window with two tests that repeat one disturbance on a timer of the
// main queue until stopped. The network test turns connectivity off for 0.1 s every 6 s; the
// selection test switches the mirrored region between 1200 × 900 and 400 × 300 every second, the
// size picked by a process-wide counter that is never reset. One shared instance lives as long as
// the application; closing its window stops nothing. Main thread only.
#pragma once

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/Foundation/geometry.h"
#include "framework/Foundation/qx_log_sink.h"
#include "app/libs/InterfaceHelpers/qx_main_queue_repeating_timer.h"
#include "platform/dispatch/main_queue.h"

class QLabel;
class QPushButton;

namespace Ui {
class QXStressDogWindowController;
}

namespace app::server_internal_menu {

using framework::foundation::CGSize;

// What the tool disturbs; empty fields take the program's own.
struct QXStressDogEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  // The state tree's "connectivity.enabled".
  std::function<void(bool)> setConnectivityEnabled;
  // The default selection of that client size made the shared selection manager's.
  std::function<void(CGSize)> selectClientSize;
  // The system log (syslog).
  std::function<void(const char*)> systemLog;
  framework::foundation::QXLogSink log;
};

using interface_helpers::QXMainQueueRepeatingTimer;

class QXStressDogWindowController {
 public:
  static constexpr double kNetworkInterval = 6.0;
  static constexpr double kSelectionInterval = 1.0;
  static constexpr double kReconnectDelay = 0.1;

  static QXStressDogWindowController& sharedDog();
  explicit QXStressDogWindowController(QXStressDogEnvironment environment = {});
  ~QXStressDogWindowController();
  QXStressDogWindowController(const QXStressDogWindowController&) = delete;
  QXStressDogWindowController& operator=(const QXStressDogWindowController&) = delete;

  QWidget* window() const { return window_.get(); }
  void showWindow();

  void networkTestStart();
  void networkTestStop();
  void orivaneTestStart();
  void orivaneTestStop();
  bool networkTestRunning() const { return networkTimer_ != nullptr; }
  bool orivaneTestRunning() const { return orivaneTimer_ != nullptr; }

  QLabel* networkLabel() const;
  QPushButton* networkStartButton() const;
  QPushButton* networkStopButton() const;
  QLabel* orivaneLabel() const;
  QPushButton* orivaneStartButton() const;
  QPushButton* orivaneStopButton() const;

  // The counter the next selection step reads.
  static std::uint32_t selectionStepCounter();

 private:
  struct Test {
    std::unique_ptr<QXMainQueueRepeatingTimer>& timer;
    QLabel* label;
    QPushButton* start;
    QPushButton* stop;
  };
  void start(Test test, double interval, std::function<void()> step);
  static void stop(Test test);
  void networkStep();
  void orivaneStep();

  QXStressDogEnvironment environment_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<Ui::QXStressDogWindowController> ui_;
  std::unique_ptr<QXMainQueueRepeatingTimer> networkTimer_;
  std::unique_ptr<QXMainQueueRepeatingTimer> orivaneTimer_;
};

}  // namespace app::server_internal_menu

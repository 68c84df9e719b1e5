// The statistics window: the video connection's latency and throughput as two scrolling graphs
// with read-outs, refreshed from the delegate's figures every 50 ms while the window is open, and
// the button that starts and stops the encoder's statistics recording. The delegate (held weakly)
// supplies the figures and is told when the window closes. Main thread only.
#pragma once

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <vector>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QPushButton;

namespace app::stats_ui {

class QXStatsWindowController;

// The figures by key: "lastRtt" and "rtt" in seconds, "measuredLastThroughput",
// "measuredThroughput" and "meteredThroughput" in bytes per second; a missing one reads 0.
using QXStatsFigures = std::map<std::string, double, std::less<>>;

class QXStatsWindowControllerDelegate {
 public:
  virtual ~QXStatsWindowControllerDelegate() = default;
  virtual QXStatsFigures dataForStatsWindowController(QXStatsWindowController& controller) = 0;
  virtual void statsWindowControllerDidClose(QXStatsWindowController& controller) = 0;
  virtual void statsWindowControllerDidStartRecording(QXStatsWindowController&) {}
  virtual void statsWindowControllerDidStopRecording(QXStatsWindowController&) {}
};

// Frameless, black, translucent and on top; dragged by its background. `onClose` runs when it
// closes by any means.
class QXStatsWindow : public QWidget {
 public:
  QXStatsWindow();
  std::function<void()> onClose;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QPoint dragOffset_;
};

// Shows the image it was last given, at its device pixel ratio.
class QXGraphView : public QWidget {
 public:
  using QWidget::QWidget;
  const QImage& contents() const { return contents_; }
  void setContents(QImage image);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage contents_;
};

class QXStatsWindowController {
 public:
  static constexpr std::size_t kHistoryLimit = 200;  // a tick past this drops the oldest samples
  static constexpr int kTickMilliseconds = 50;
  static constexpr int kGraphWidth = 560;
  static constexpr int kGraphHeight = 120;

  // Builds the window and starts the timer.
  explicit QXStatsWindowController(std::weak_ptr<QXStatsWindowControllerDelegate> delegate = {});
  ~QXStatsWindowController();
  QXStatsWindowController(const QXStatsWindowController&) = delete;
  QXStatsWindowController& operator=(const QXStatsWindowController&) = delete;

  void setDelegate(std::weak_ptr<QXStatsWindowControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void showWindow();
  QXStatsWindow* window() const { return window_.get(); }

  void newData();
  void toggleRecording();
  void closeButtonAction();

  bool recording() const { return recording_; }
  bool timerActive() const { return dataTimer_.isActive(); }
  double maximumGraphedLatency() const { return maximumGraphedLatency_; }
  double maximumGraphedMeteredThroughput() const { return maximumGraphedMeteredThroughput_; }
  const std::vector<double>& rttData() const { return rttData_; }
  const std::vector<double>& smoothedRttData() const { return smoothedRttData_; }
  const std::vector<double>& measuredThroughputData() const { return measuredThroughputData_; }
  const std::vector<double>& smoothedThroughputData() const { return smoothedThroughputData_; }
  const std::vector<double>& meteredThroughputData() const { return meteredThroughputData_; }

  QXGraphView* rttGraphView() const { return rttGraphView_; }
  QXGraphView* meterGraphView() const { return meterGraphView_; }
  QPushButton* recordingButton() const { return recordingButton_; }
  QLabel* currentLatencyLabel() const { return currentLatencyLabel_; }
  QLabel* currentSmoothedLatencyLabel() const { return currentSmoothedLatencyLabel_; }
  QLabel* currentThroughputLabel() const { return currentThroughputLabel_; }
  QLabel* currentSmoothedThroughputLabel() const { return currentSmoothedThroughputLabel_; }
  QLabel* currentMeteredThroughputLabel() const { return currentMeteredThroughputLabel_; }

 private:
  void windowDidLoad();

  std::weak_ptr<QXStatsWindowControllerDelegate> delegate_;
  std::unique_ptr<QXStatsWindow> window_;
  QTimer dataTimer_;
  QXGraphView* rttGraphView_ = nullptr;
  QXGraphView* meterGraphView_ = nullptr;
  QPushButton* recordingButton_ = nullptr;
  QLabel* currentLatencyLabel_ = nullptr;
  QLabel* currentSmoothedLatencyLabel_ = nullptr;
  QLabel* currentThroughputLabel_ = nullptr;
  QLabel* currentSmoothedThroughputLabel_ = nullptr;
  QLabel* currentMeteredThroughputLabel_ = nullptr;
  std::vector<double> rttData_;
  std::vector<double> smoothedRttData_;
  std::vector<double> measuredThroughputData_;
  std::vector<double> smoothedThroughputData_;
  std::vector<double> meteredThroughputData_;
  bool recording_ = false;
  double maximumGraphedLatency_ = 0;
  double maximumGraphedMeteredThroughput_ = 0;
};

// "%.2f ms".
QString latencyText(double milliseconds);
// The bandwidth text of a byte rate cut to whole bytes (a value that is not a number reads 0).
QString throughputText(double bytesPerSecond);

}  // namespace app::stats_ui

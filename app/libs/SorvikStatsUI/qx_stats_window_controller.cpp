/*
 * Builds the statistics window and keeps it moving: each timer tick runs newData(), which asks the
 * delegate for figures, appends one sample to each of five histories, redraws both graphs and
 * rewrites the read-outs. The histories are trimmed and extended together, so they stay equally
 * long. The delegate is held weakly and locked for each use; without one, ticks record zeros.
 * Closing travels from QWidget::close() through closeEvent() to onClose, which stops the timer
 * before the delegate hears of it.
 */
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "app/Orivane/Orivane/bundle_version.h"
#include "app/libs/SorvikStatsUI/qx_stats_graph.h"

namespace app::stats_ui {
namespace {

double figure(const QXStatsFigures& figures, std::string_view key) {
  // The map's std::less<> comparator lets a string_view be looked up without building a
  // std::string.
  const auto found = figures.find(key);
  return found == figures.end() ? 0.0 : found->second;
}

// A byte rate as the whole number of bytes the formatter takes; NaN and infinities have none.
std::int64_t wholeBytes(double value) {
  if (!std::isfinite(value)) return 0;
  constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

// Skips NaN samples. The flag lets the first real sample replace the initial 0, so {NaN, -3, -1}
// gives -1 and not 0. An empty or all-NaN history gives 0, which newData() takes as "keep the
// previous maximum".
double largest(const std::vector<double>& values) {
  double top = 0;
  bool any = false;
  for (const double v : values) {
    if (std::isnan(v)) continue;
    top = any ? std::max(top, v) : v;
    any = true;
  }
  return top;
}

QLabel* readOut(QColor colour) {
  auto* label = new QLabel(QStringLiteral("-"));
  // Opaque: at alpha 0.75 the metered red reads at 3.3:1 on the black window, under 4.5:1.
  colour.setAlphaF(1.0f);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  // Texts narrower than this take the same room, so the labels beside them hold still as figures
  // change.
  label->setMinimumWidth(110);
  return label;
}

QColor opaque(QColor colour) {
  colour.setAlphaF(1.0f);
  return colour;
}

}  // namespace

QString latencyText(double milliseconds) { return QString::fromStdString(fmt::format("{:.2f} ms", milliseconds)); }

QString throughputText(double bytesPerSecond) {
  return QString::fromStdString(app::orivane::bandwidthStringForBytecount(wholeBytes(bytesPerSecond)));
}

QXStatsWindow::QXStatsWindow() {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QStringLiteral("Network Statistics"));
}

void QXStatsWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // With WA_TranslucentBackground set Qt paints no background of its own; this fill is what makes
  // the window black.
  painter.fillRect(rect(), Qt::black);
}

void QXStatsWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The window manager moves it where it can; else the window follows the pointer itself.
  if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
  // The grab point within the window, which mouseMoveEvent() subtracts again: with the window at
  // (100, 50), a press at (130, 60) stores (30, 10), and moving the pointer to (200, 90) puts the
  // window at (170, 80).
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void QXStatsWindow::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragOffset_);
}

void QXStatsWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Comes last because the handler may lead to the controller, and with it this window, being
  // destroyed; no member may be used after it.
  if (onClose) onClose();
}

void QXGraphView::setContents(QImage image) {
  contents_ = std::move(image);
  update();
}

void QXGraphView::paintEvent(QPaintEvent*) {
  // No image has been set until the first tick.
  if (contents_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), contents_);
}

QXStatsWindowController::QXStatsWindowController(std::weak_ptr<QXStatsWindowControllerDelegate> delegate)
    : delegate_(std::move(delegate)), window_(std::make_unique<QXStatsWindow>()) {
  windowDidLoad();
}

QXStatsWindowController::~QXStatsWindowController() {
  dataTimer_.stop();
  // The handler captures the controller, so it is detached before the members go and a close
  // during teardown can't reach them.
  window_->onClose = nullptr;
}

// The widgets start without a parent and are adopted by the window once their layouts are attached
// to it. The members are therefore plain pointers, valid only as long as window_ lives.
void QXStatsWindowController::windowDidLoad() {
  const auto graph = [] {
    auto* view = new QXGraphView;
    view->setFixedSize(kGraphWidth, kGraphHeight);
    return view;
  };
  rttGraphView_ = graph();
  meterGraphView_ = graph();
  currentLatencyLabel_ = readOut(opaque(rawSeriesColour()));
  currentSmoothedLatencyLabel_ = readOut(smoothedSeriesColour());
  currentThroughputLabel_ = readOut(opaque(rawSeriesColour()));
  currentSmoothedThroughputLabel_ = readOut(smoothedSeriesColour());
  currentMeteredThroughputLabel_ = readOut(meteredSeriesColour());
  recordingButton_ = new QPushButton(QStringLiteral("Start Recording"));
  auto* closeButton = new QPushButton(QStringLiteral("Close"));

  const auto row = [](std::initializer_list<QWidget*> widgets) {
    auto* layout = new QHBoxLayout;
    for (QWidget* widget : widgets) layout->addWidget(widget);
    layout->addStretch();
    return layout;
  };
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(8, 8, 8, 8);
  auto* latencyTitle = new QLabel(QStringLiteral("Latency"));
  auto* throughputTitle = new QLabel(QStringLiteral("Throughput"));
  for (QLabel* title : {latencyTitle, throughputTitle}) {
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(palette);
  }
  layout->addLayout(row({latencyTitle, currentLatencyLabel_, currentSmoothedLatencyLabel_}));
  layout->addWidget(rttGraphView_);
  layout->addLayout(row({throughputTitle, currentThroughputLabel_, currentSmoothedThroughputLabel_,
                         currentMeteredThroughputLabel_}));
  layout->addWidget(meterGraphView_);
  layout->addLayout(row({recordingButton_, closeButton}));

  // These lambdas capture this without a context object. Their senders belong to window_ or are
  // members, so the connections end with the controller.
  QObject::connect(recordingButton_, &QPushButton::clicked, [this] { toggleRecording(); });
  QObject::connect(closeButton, &QPushButton::clicked, [this] { closeButtonAction(); });
  // Every close, the window manager's included, stops the graphs and tells the delegate, which may
  // drop this controller in the call.
  window_->onClose = [this] {
    dataTimer_.stop();
    if (const auto delegate = delegate_.lock()) delegate->statsWindowControllerDidClose(*this);
  };

  dataTimer_.setInterval(kTickMilliseconds);
  dataTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&dataTimer_, &QTimer::timeout, [this] { newData(); });
  // Sampling starts at construction, not at showWindow(), so the histories can already hold
  // samples when the window first appears.
  dataTimer_.start();
}

void QXStatsWindowController::showWindow() {
  window_->show();
  window_->raise();
}

void QXStatsWindowController::newData() {
  std::vector<double>* histories[] = {&rttData_, &smoothedRttData_, &measuredThroughputData_, &smoothedThroughputData_,
                                      &meteredThroughputData_};
  // Trimming comes before the append, so a history levels off at 201: at 200 nothing is dropped
  // and the tick makes 201, and from then on each tick removes one and adds one. Checking one
  // history is enough because all five have equal length.
  if (rttData_.size() > kHistoryLimit) {
    for (auto* history : histories) {
      if (!history->empty()) history->erase(history->begin());
    }
  }
  const auto delegate = delegate_.lock();
  const QXStatsFigures figures = delegate ? delegate->dataForStatsWindowController(*this) : QXStatsFigures{};
  // Seconds become milliseconds here, so 0.01 is stored, drawn and shown as 10.
  rttData_.push_back(figure(figures, "lastRtt") * 1000);
  smoothedRttData_.push_back(figure(figures, "rtt") * 1000);
  measuredThroughputData_.push_back(figure(figures, "measuredLastThroughput"));
  smoothedThroughputData_.push_back(figure(figures, "measuredThroughput"));
  meteredThroughputData_.push_back(figure(figures, "meteredThroughput"));

  // Read on every tick, so after a move to a screen with another pixel ratio the next image fits
  // it.
  const double scale = rttGraphView_->devicePixelRatioF();
  // Only the raw samples set the scale; a smoothed value above them runs off the top. The maximum
  // falls again once a peak has left the history, about ten seconds at 50 ms a tick. An all-zero
  // history keeps the old scale.
  if (const double top = largest(rttData_); top != 0) maximumGraphedLatency_ = top;
  // The series are spans over the history vectors, so the vectors must not change until the
  // drawing call returns.
  rttGraphView_->setContents(QXDrawStatsGraph({
      .width = kGraphWidth,
      .height = kGraphHeight,
      .scale = scale,
      .series = {{rttData_, rawSeriesColour()}, {smoothedRttData_, smoothedSeriesColour()}},
      .edgeLabels = true,
      .formatter = latencyText,
      .maximum = maximumGraphedLatency_,
  }));
  currentLatencyLabel_->setText(latencyText(rttData_.back()));
  currentSmoothedLatencyLabel_->setText(latencyText(smoothedRttData_.back()));

  // All three curves share the metered maximum: with it at 1e6, a measured 2e6 lies at twice the
  // graph's height and is cut off.
  if (const double top = largest(meteredThroughputData_); top != 0) maximumGraphedMeteredThroughput_ = top;
  meterGraphView_->setContents(QXDrawStatsGraph({
      .width = kGraphWidth,
      .height = kGraphHeight,
      .scale = scale,
      .series = {{measuredThroughputData_, rawSeriesColour()},
                 {smoothedThroughputData_, smoothedSeriesColour()},
                 {meteredThroughputData_, meteredSeriesColour()}},
      .edgeLabels = false,
      .formatter = throughputText,
      .maximum = maximumGraphedMeteredThroughput_,
  }));
  currentMeteredThroughputLabel_->setText(throughputText(meteredThroughputData_.back()));
  currentThroughputLabel_->setText(throughputText(measuredThroughputData_.back()));
  currentSmoothedThroughputLabel_->setText(throughputText(smoothedThroughputData_.back()));
}

void QXStatsWindowController::toggleRecording() {
  const auto delegate = delegate_.lock();
  if (!recording_) {
    recordingButton_->setText(QStringLiteral("Stop Recording"));
    if (delegate) delegate->statsWindowControllerDidStartRecording(*this);
  } else {
    recordingButton_->setText(QStringLiteral("Start Recording"));
    if (delegate) delegate->statsWindowControllerDidStopRecording(*this);
  }
  // Flips after the delegate call, so recording() still gives the old state inside the callback.
  // Button and flag change even when there is no delegate.
  recording_ = !recording_;
}

// Going through close() gives the button and the window manager the same path, with a single
// notice to the delegate.
void QXStatsWindowController::closeButtonAction() {
  // The close tells the delegate; nothing here runs after it.
  window_->close();
}

}  // namespace app::stats_ui

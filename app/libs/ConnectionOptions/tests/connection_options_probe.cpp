// The connection-options control in a window of its own over the application's real state tree:
// the server's host and its state, set up as the application does, with the control that the
// region toolbar hosts. For the end-to-end test under Xvfb; it lets in every tablet that asks
// (only when started with --approve-test-tablets) and reports on standard output what the test
// cannot read off the screen: where the control and the popover's rows are, and the title.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/Orivane/GlobalState/global_state.h"
#include "app/Orivane/Orivane/qt_main_queue.h"
#include "app/libs/ConnectionOptions/Mac/connection_options_view_controller.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/StateSync/state_sync_observation.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"

namespace {

using app::connection_options::ConnectionOptionsViewController;
using framework::networking::connectivity::QXHost;

// Flushes after each line, because standard output to a pipe is buffered in blocks and a reader
// would otherwise wait for lines already printed.
void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Maps to global coordinates, so the reader can aim the pointer without knowing where the window
// or popover sits. The format is x, a space, then y.
std::string centreOf(const QWidget& widget) {
  const QPoint centre = widget.mapToGlobal(widget.rect().center());
  return std::to_string(centre.x()) + " " + std::to_string(centre.y());
}

// Answers pairing requests by the start flag and refreshes the control when a connection comes or
// goes. It holds the control weakly, so the host's delegate does not extend the control's life.
class ProbeDelegate final : public framework::networking::connectivity::QXHostDelegate {
 public:
  ProbeDelegate(bool approve, std::weak_ptr<ConnectionOptionsViewController> control)
      : approve_(approve), control_(std::move(control)) {}
  bool hostPairToRemoteHost(QXHost&, const framework::networking::connectivity::QXRemoteHost&,
                            PairingCompletion completion) override {
    report(approve_ ? "pairing approved" : "pairing refused");
    // The completion carries the decision and runs before returning. The return value is true for
    // a refusal as well, so it does not tell the two apart.
    completion(approve_);
    return true;
  }
  void hostDidConnect(QXHost&) override { refresh(); }
  void hostDidDisconnect(QXHost&) override { refresh(); }

 private:
  void refresh() {
    // The refresh is posted to the main queue rather than run inside the host's callback. The
    // block copies the weak pointer, so it needs neither this delegate nor a living control when
    // it runs.
    platform::dispatch::main_queue()->post([control = control_] {
      if (auto held = control.lock()) held->updateInterface();
    });
  }
  bool approve_;
  std::weak_ptr<ConnectionOptionsViewController> control_;
};

}  // namespace

int main(int argc, char** argv) {
  bool approve = false;
  // Read before QApplication is constructed, since that may remove arguments it recognises from
  // argv.
  for (int i = 1; i < argc; ++i) approve = approve || std::strcmp(argv[i], "--approve-test-tablets") == 0;
  QApplication application(argc, argv);
  auto queue = std::make_shared<app::orivane::QtMainQueue>();
  // Installed before the host is obtained, so that work posted to the main queue from then on has
  // a queue to go to.
  platform::dispatch::install_main_queue(queue);

  auto host = framework::networking::connectivity::ConnectivityHost::sharedInstance();
  if (!host) {
    report("no host");
    return 2;
  }
  sorvik_runtime_handle* state = host->globalState();
  app::runtime_system::TRGlobal::setupState(state);
  app::orivane::GlobalState::setupStateWithCoreStateSync(state);
  app::state_sync::StateSyncObservation::shared()->start();
  app::runtime_system::TRGlobal::globalSystem();

  QWidget window;
  window.setWindowTitle(QStringLiteral("Connection options probe"));
  window.resize(300, 60);
  window.move(500, 660);
  auto control = ConnectionOptionsViewController::defaultDarkStyle();
  control->setAllowUpdateQualityPeriodically(true);
  control->view()->setParent(&window);
  control->view()->move(40, 16);
  window.show();

  auto delegate = std::make_shared<ProbeDelegate>(approve, control);
  host->setDelegate(delegate);
  host->start();
  control->updateInterface();

  QString title;
  bool presenting = false;
  QTimer reporter;
  // Captures locals by reference, which holds because they live until main returns, after the
  // event loop has ended. Each tick compares with the last reported state, so a line is printed on
  // a change only.
  QObject::connect(&reporter, &QTimer::timeout, [&] {
    if (control->optionsButton()->title() != title) {
      title = control->optionsButton()->title();
      report("title: " + title.toStdString());
    }
    const auto& popover = control->optionsPopoverVC();
    const bool now = popover && popover->isPresenting();
    // Row positions are reported on the change from closed to open, since the rows have a useful
    // screen position only while the popover shows.
    if (now && !presenting) {
      const QRect frame = popover->popover()->geometry();
      report("popover: " + std::to_string(frame.x()) + " " + std::to_string(frame.y()) + " " +
             std::to_string(frame.width()) + " " + std::to_string(frame.height()));
      report("public: " + centreOf(*popover->publicButton()));
      report("wifi: " + centreOf(*popover->wifiButton()));
    }
    if (!now && presenting) report("popover closed");
    presenting = now;
  });
  reporter.start(100);
  report("control: " + centreOf(*control->optionsButton()));

  const int code = application.exec();
  queue->close();
  return code;
}

#include "app/Orivane/Orivane/termination_signals.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <utility>

#include "sorvik_utils/fs/exit_after_writes.h"

namespace app::orivane {
namespace {

int g_signal_pipe[2] = {-1, -1};
std::atomic<bool> g_requested{false};
// Within the 5 s a signalled program has to end.
constexpr std::chrono::milliseconds kWriteFinish{700};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(g_signal_pipe[1], &byte, 1);
}

// A shutdown that hangs (a thread that does not join, a dialog that will not close) must not keep
// a signalled program alive; a store write under way (the quit's last save comes late when the
// server is still starting) is let finish, so no temporary file or half a save is left.
void endAfterGrace() {
  std::thread([] {
    std::this_thread::sleep_for(kTerminationGrace);
    constexpr char kText[] = "Tessaron Drennor: still running after the termination signal, ending now\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    sorvik_utils::fs::exit_after_writes(0, kWriteFinish);
  }).detach();
}

void closeDialogs() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog != nullptr && dialog->isVisible()) dialog->reject();
  }
}

}  // namespace

void followTerminationSignals(QApplication& application, std::function<void()> quit) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &application);
  QObject::connect(notifier, &QSocketNotifier::activated, &application, [quit = std::move(quit)] {
    char bytes[16];
    while (::read(g_signal_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (g_requested.exchange(true)) {
      closeDialogs();
      QCoreApplication::exit(0);
      return;
    }
    endAfterGrace();
    quit();
    closeDialogs();
    QCoreApplication::exit(0);
  });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

bool terminationRequested() { return g_requested.load(); }

}  // namespace app::orivane

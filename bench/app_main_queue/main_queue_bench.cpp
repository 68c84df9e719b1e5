// The processor time of one step of a 1 ms repeating timer on the GUI thread, each step ending a
// nested event loop: a bare QTimer (the baseline), the queue's repeating timer on one QTimer, the
// default repeating timer that re-arms a single shot at each step, and that re-arming through a
// posted call first, as delayed tasks made on the GUI thread were before.
#include <benchmark/benchmark.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <chrono>
#include <functional>
#include <memory>

#include "../offscreen_qt_main.h"
#include "app/Orivane/Orivane/qt_main_queue.h"

namespace {

using namespace std::chrono_literals;

// A fixed count: the processor time of a step is a few per cent of its millisecond, so a count
// chosen by processor time would wait for minutes.
constexpr int kSteps = 2000;

void runSteps(benchmark::State& state, QEventLoop& loop) {
  for (auto _ : state) loop.exec();
}

void BM_BareQTimer(benchmark::State& state) {
  QEventLoop loop;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.quit(); });
  timer.start(1ms);
  runSteps(state, loop);
}
BENCHMARK(BM_BareQTimer)->Iterations(kSteps);

void BM_QueueRepeatingOnOneTimer(benchmark::State& state) {
  app::orivane::QtMainQueue queue;
  QEventLoop loop;
  auto timer = queue.scheduleRepeating(1ms, [&loop] { loop.quit(); });
  runSteps(state, loop);
}
BENCHMARK(BM_QueueRepeatingOnOneTimer)->Iterations(kSteps);

void BM_QueueRepeatingRearmed(benchmark::State& state) {
  app::orivane::QtMainQueue queue;
  QEventLoop loop;
  auto timer = queue.MainQueue::scheduleRepeating(1ms, [&loop] { loop.quit(); });
  runSteps(state, loop);
}
BENCHMARK(BM_QueueRepeatingRearmed)->Iterations(kSteps);

// A queued call that starts the step's single shot, which re-arms the same way.
struct PostedRearm {
  app::orivane::QtMainQueue& queue;
  QEventLoop& loop;
  bool stopped = false;
  void arm() {
    queue.post([this] {
      QTimer::singleShot(1ms, QCoreApplication::instance(), [this] {
        if (stopped) return;
        arm();
        loop.quit();
      });
    });
  }
};

void BM_QueueRepeatingRearmedThroughAPost(benchmark::State& state) {
  app::orivane::QtMainQueue queue;
  QEventLoop loop;
  auto chain = std::make_unique<PostedRearm>(PostedRearm{queue, loop});
  chain->arm();
  runSteps(state, loop);
  chain->stopped = true;
  // The last single shot still waits: it must find the chain.
  QTimer::singleShot(5ms, &loop, &QEventLoop::quit);
  loop.exec();
}
BENCHMARK(BM_QueueRepeatingRearmedThroughAPost)->Iterations(kSteps);

}  // namespace

int main(int argc, char** argv) { return run_offscreen_qt_interleaved(argc, argv, 11); }

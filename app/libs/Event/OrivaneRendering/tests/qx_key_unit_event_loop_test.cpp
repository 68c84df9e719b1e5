// A key record with a modifier waits for the keyboard to show it (up to 80 ms) and pauses 50 ms
// after it; on the application's Qt main queue these waits run Qt's event loop, so a timer queued
// before the record fires in the middle of the record, while the wait goes on.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <chrono>
#include <optional>

#include "app/Orivane/Orivane/qt_main_queue.h"
#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_center.h"
#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Event/OrivaneRendering/qx_key_unit.h"

namespace app::event_rendering {
namespace {

namespace cg = platform::coregraphics;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A keyboard that never shows what was posted: every modifier wait runs its whole 80 ms, asking
// at each of its steps.
class NothingShown final : public cg::KeyStateReader {
 public:
  bool key_pressed(std::uint16_t) override { return false; }
  std::uint32_t modifier_flags() override {
    ++asked;
    return 0;
  }
  int asked = 0;
};

TEST(KeyUnitOnTheEventLoop, AQueuedTimerFiresWhileAModifierIsStillWaitedFor) {
  static int argc = 1;
  static char name[] = "OrivaneRendering_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  auto queue = std::make_shared<orivane::QtMainQueue>();
  platform::dispatch::install_main_queue(queue);

  auto keyboard = std::make_shared<NothingShown>();
  QXMacEventKey key(std::make_shared<cg::RecordingEventPoster>(), keyboard,
                    QXProgramMainQueueStepper(), nullptr);
  QXKeyUnit unit(&key);
  unit.setStepper(QXProgramMainQueueStepper());
  QXEventStruct record{};
  record[4] = 44;
  record[10] = 0x10;  // flags 0x100000: Command held, key code 0, key down

  Clock::time_point began, due, finished;
  std::optional<Clock::time_point> fired;
  int askedWhenFired = 0;
  queue->post([&] {
    began = Clock::now();
    due = began + 5ms;
    QTimer::singleShot(5ms, Qt::PreciseTimer, QCoreApplication::instance(), [&] {
      fired = Clock::now();
      askedWhenFired = keyboard->asked;
    });
    unit.renderEvent(record.data());
    finished = Clock::now();
    QCoreApplication::exit(0);
  });
  QTimer::singleShot(5s, QCoreApplication::instance(), [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  platform::dispatch::install_main_queue(nullptr);

  EXPECT_GE(finished - began, 130ms) << "the 80 ms wait and the 50 ms pause";
  ASSERT_TRUE(fired) << "the timer never ran";
  EXPECT_LT(*fired, finished) << "the timer waited for the record's end";
  // Told by order, not by a bound a loaded machine can break: the modifier wait still asked the
  // keyboard after the timer ran, so the timer ran inside the wait's steps, not after the wait.
  EXPECT_GT(keyboard->asked, askedWhenFired)
      << "ran " << std::chrono::duration<double, std::milli>(*fired - due).count() << " ms after it was due";
}

}  // namespace
}  // namespace app::event_rendering

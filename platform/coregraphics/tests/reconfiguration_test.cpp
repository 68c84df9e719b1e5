/*
 * Checks two stages of display reconfiguration: comparing two snapshots of the outputs gives one
 * flag report per changed display, and a recording source hands such reports to its callbacks. The
 * translation tests compare plain values. The callback tests register through handles whose reset
 * or destruction ends the registration, then call deliver, including from a second thread and with
 * handles dropped in the middle of a call.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/coregraphics/reconfiguration_translation.h"
#include "platform/coregraphics/recording_reconfiguration_events.h"

namespace platform::coregraphics {
namespace {

// The defaults repeat the same size and mode, so a row that passes only a position differs from
// the base in position alone.
OutputConfiguration active_at(std::int32_t x, std::int32_t y, std::uint32_t w = 1280, std::uint32_t h = 800,
                              std::uint64_t mode = 0x3a) {
  return {.connected = true, .active = true, .x = x, .y = y, .width = w, .height = h, .mode = mode, .rotation = 1};
}
const OutputConfiguration kConnectedIdle{.connected = true};

TEST(ReconfigurationTranslation, EachKindOfChangeBecomesItsFlag) {
  const ConfigurationSnapshot base{{{7, active_at(0, 0)}, {9, kConnectedIdle}}, 7};
  struct Row {
    std::string name;
    ConfigurationSnapshot after;
    std::vector<ReconfigurationReport> reports;
  };
  // Copies the base and changes one output. A nullopt takes the output out of the list, while an
  // empty OutputConfiguration leaves it listed but disconnected; both must read as a removal.
  auto with = [&](DisplayId id, std::optional<OutputConfiguration> output, DisplayId primary = 7) {
    ConfigurationSnapshot s = base;
    s.primary = primary;
    if (output) s.outputs[id] = *output;
    else s.outputs.erase(id);
    return s;
  };
  // These two keep position and size as they were, so the set-mode flag has to follow from the
  // rotation or the mode id alone.
  OutputConfiguration rotated = active_at(0, 0);
  rotated.rotation = 2;
  OutputConfiguration other_mode_same_size = active_at(0, 0);
  other_mode_same_size.mode = 0x40;
  // Display 7 starts active and 9 idle, so losing 7 gives remove and disabled together, while
  // losing 9 gives remove alone. Clearing the primary reports nothing, because no display becomes
  // the main one.
  const std::vector<Row> rows = {
      {"nothing changed", base, {}},
      {"output connected and driven", with(3, active_at(1280, 0)), {{3, kDisplayAddFlag | kDisplayEnabledFlag}}},
      {"output connected, no CRTC", with(3, kConnectedIdle), {{3, kDisplayAddFlag}}},
      {"output disconnected", with(7, OutputConfiguration{}), {{7, kDisplayRemoveFlag | kDisplayDisabledFlag}}},
      {"output gone from the list", with(9, std::nullopt), {{9, kDisplayRemoveFlag}}},
      {"CRTC moved", with(7, active_at(100, 20)), {{7, kDisplayMovedFlag}}},
      {"mode and size", with(7, active_at(0, 0, 1024, 768, 0x41)), {{7, kDisplaySetModeFlag}}},
      {"mode of the same size", with(7, other_mode_same_size), {{7, kDisplaySetModeFlag}}},
      {"rotation", with(7, rotated), {{7, kDisplaySetModeFlag}}},
      {"moved and resized", with(7, active_at(5, 5, 800, 600, 0x42)), {{7, kDisplayMovedFlag | kDisplaySetModeFlag}}},
      {"output enabled", with(9, active_at(1280, 0)), {{9, kDisplayEnabledFlag}}},
      {"output disabled", with(7, kConnectedIdle), {{7, kDisplayDisabledFlag}}},
      {"primary moved to another output", with(9, kConnectedIdle, 9), {{9, kDisplaySetMainFlag}}},
      {"primary cleared", with(7, active_at(0, 0), 0), {}},
      {"primary output newly connected", with(3, active_at(1280, 0), 3),
       {{3, kDisplayAddFlag | kDisplayEnabledFlag | kDisplaySetMainFlag}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(translate_reconfiguration(base, row.after), row.reports) << row.name;
  }
}

TEST(ReconfigurationTranslation, SeveralOutputsReportInIdOrder) {
  // Display 4 is listed first yet reported second. Display 2 is pushed from 1280 to 1920 and
  // becomes primary, and both facts share one report.
  const ConfigurationSnapshot before{{{4, active_at(0, 0)}, {2, active_at(1280, 0)}}, 4};
  const ConfigurationSnapshot after{{{4, active_at(0, 0, 1920, 1080, 1)}, {2, active_at(1920, 0)}}, 2};
  EXPECT_EQ(translate_reconfiguration(before, after),
            (std::vector<ReconfigurationReport>{{2, kDisplayMovedFlag | kDisplaySetMainFlag}, {4, kDisplaySetModeFlag}}));
}

TEST(ReconfigurationCallbacks, RegistrationsLastAsLongAsTheirHandles) {
  RecordingReconfigurationEvents events;
  std::vector<std::string> calls;
  auto first = events.register_callback([&](DisplayId d, std::uint32_t f) { calls.push_back(fmt::format("a {} {}", d, f)); });
  {
    // This handle dies with the block, so "b" hears the first delivery and no other.
    auto second = events.register_callback([&](DisplayId d, std::uint32_t) { calls.push_back(fmt::format("b {}", d)); });
    EXPECT_EQ(events.registrations(), 2u);
    events.deliver(1, kDisplayAddFlag);
  }
  EXPECT_EQ(events.registrations(), 1u);
  const ReconfigurationReport script[] = {{2, kDisplayMovedFlag}, {3, kDisplayRemoveFlag}};
  events.deliver(script);
  // The registration moves along with the handle, so the report for display 4 still arrives as "a
  // 4 8".
  auto moved = std::move(first);
  first.reset();  // an emptied handle releases nothing
  events.deliver(4, kDisplaySetModeFlag);
  moved.reset();
  events.deliver(5, kDisplayAddFlag);
  EXPECT_EQ(calls, (std::vector<std::string>{"a 1 16", "b 1", "a 2 2", "a 3 32", "a 4 8"}));
  // Reports are kept even when nobody is registered: one, two from the script, one, and the last
  // one after `moved` was reset make five.
  EXPECT_EQ(events.emitted().size(), 5u);
  EXPECT_EQ(events.emitted().back(), (ReconfigurationReport{5, kDisplayAddFlag}));
}

TEST(ReconfigurationCallbacks, ACallbackMayRemoveItselfAndRegisterOthers) {
  RecordingReconfigurationEvents events;
  int self_calls = 0, late_calls = 0;
  ReconfigurationRegistration self, late;
  self = events.register_callback([&](DisplayId, std::uint32_t) {
    ++self_calls;
    // The handle is dropped inside its own call, so the reset must not wait for that call to end.
    // The next line still uses the lambda's captures, so the callable has to stay alive until it
    // returns.
    self.reset();
    late = events.register_callback([&](DisplayId, std::uint32_t) { ++late_calls; });
  });
  events.deliver(1, kDisplayAddFlag);
  EXPECT_EQ(self_calls, 1);
  EXPECT_EQ(late_calls, 0);  // registered during the dispatch: not part of it
  events.deliver(1, kDisplayAddFlag);
  EXPECT_EQ(self_calls, 1);
  EXPECT_EQ(late_calls, 1);
}

TEST(ReconfigurationCallbacks, RemovalWaitsForARunningCallOnAnotherThread) {
  RecordingReconfigurationEvents events;
  std::atomic<bool> inside{false}, release{false}, finished{false};
  auto registration = events.register_callback([&](DisplayId, std::uint32_t) {
    inside = true;
    inside.notify_all();
    release.wait(false);
    finished = true;
  });
  std::thread event_thread([&] { events.deliver(1, kDisplayAddFlag); });
  // Holds back the remover until the callback has been entered; otherwise the reset could come
  // before the call and there would be nothing to wait for.
  inside.wait(false);
  std::thread remover([&] {
    // The reset may return only once the running callback is done, so `finished` must already be
    // true here.
    registration.reset();
    EXPECT_TRUE(finished.load());
  });
  // Must come before the joins: the remover waits for the callback, and the callback waits for
  // this flag.
  release = true;
  release.notify_all();
  remover.join();
  event_thread.join();
  EXPECT_EQ(events.registrations(), 0u);
}

}  // namespace
}  // namespace platform::coregraphics

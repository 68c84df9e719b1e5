// Input: records of 40 bytes each (a shorter tail is dropped). Every posted point must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "../require.h"
#include "app/libs/Event/OrivaneRendering/qx_cursor_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_rendering.h"
#include "app/libs/Event/OrivaneRendering/qx_pen_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_selection_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_sidebar_button_unit.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/user_defaults.h"

namespace {

namespace er = app::event_rendering;
namespace cg = platform::coregraphics;
using Selection = er::QXOrivaneEventRenderUnit::Selection;

// Everything the units share during one input: a single 1440 by 900 screen, a manual queue that
// also serves as the clock, the recorded events, the defaults and the current selection. The tap
// pointer and the lambdas refer back to this object, so it has to outlive the front and its units;
// the target declares it first for that reason.
struct World {
  World() {
    // Comes before the selection is set up, because NSScreens() below has to find this screen at
    // index 0.
    cg::install_screen_display_list(std::make_shared<cg::RecordingDisplayList>(
        std::vector{cg::fake_screen_display(1, {0, 0, 1440, 900})}, 1));
    selection = std::make_shared<app::screen_manager_ui::QXScreenSelection>();
    selection->setScreen(cg::NSScreens().at(0));
    selection->setClientSize({1000, 800});
    selection->setFrame({{100, 50}, {1000, 800}});
  }
  er::QXPointerPosting posting() {
    // Time is read from the queue's clock, and a wait advances that same queue instead of
    // sleeping, so pauses cost no real time and stay in step with the delayed work.
    return {&tap, [] { return std::uint64_t{0}; },
            {[this] { return queue->clock()->now(); }, [this](platform::dispatch::Duration d) { queue->advance(d); }},
            [] { return static_cast<const er::QXFrontmostApp*>(nullptr); }};
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<cg::RecordingEventPoster> poster = std::make_shared<cg::RecordingEventPoster>();
  // Declared after the poster because members are initialized in declaration order and the tap
  // takes the poster in its initializer.
  er::QXMacEventTap tap{poster, [](auto, auto, int, const std::string&) {}};
  std::shared_ptr<platform::foundation::UserDefaults> defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
  Selection selection;
};

// Rejects NaN and both infinities in either coordinate. Events of the variant's other kinds carry
// no point checked here and pass.
void requireFinite(const cg::PostedEvent& event) {
  if (const auto* c = std::get_if<cg::PostedCGEvent>(&event)) {
    sorvik_fuzz::require(std::isfinite(c->x) && std::isfinite(c->y), "a posted point that is not finite");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World world;
  const framework::foundation::QXLogSink quiet = [](auto, auto, int, const std::string&) {};
  er::QXOrivaneEventRenderingEnvironment environment;
  environment.mainQueue = world.queue;
  environment.userDefaults = world.defaults;
  // Reads the selection at the time of the call, so a replacement made through setSelection, here
  // or by the selection unit, is what the next reader gets.
  environment.currentSelection = [&] { return world.selection; };
  environment.setSelection = [&](Selection next) { world.selection = std::move(next); };
  environment.sink = quiet;
  environment.makers = {
      {er::QXRenderUnitKind::pen,
       [&](Selection s) {
         auto unit = std::make_shared<er::QXPenUnit>(
             er::QXPenUnitEnvironment{world.posting(), world.queue, world.defaults, [] { return true; }, [](bool) {},
                                      [&] { return world.selection; }},
             quiet);
         // The pen is handed the selection it was made for and can also look up the current one
         // through its environment; the two may differ once the selection has been replaced.
         unit->setScreenSelection(s);
         return er::QXOrivaneEventRenderUnit::Ptr(unit);
       }},
      {er::QXRenderUnitKind::mouse,
       [&](Selection s) {
         auto unit = std::make_shared<er::QXMouseUnit>(world.posting(), quiet);
         unit->setScreenSelection(s);
         return er::QXOrivaneEventRenderUnit::Ptr(unit);
       }},
      {er::QXRenderUnitKind::debugCursor,
       [&](Selection) { return er::QXOrivaneEventRenderUnit::Ptr(std::make_shared<er::QXCursorUnit>([&] { return world.selection; }, quiet)); }},
      {er::QXRenderUnitKind::button,
       [&](Selection) { return er::QXOrivaneEventRenderUnit::Ptr(std::make_shared<er::QXSidebarButtonUnit>(quiet)); }},
      {er::QXRenderUnitKind::selection,
       [&](Selection) {
         return er::QXOrivaneEventRenderUnit::Ptr(std::make_shared<er::QXSelectionUnit>(
             er::QXSelectionUnitEnvironment{[&] { return world.selection; }, [&](Selection next) { world.selection = std::move(next); }},
             quiet));
       }},
  };
  er::QXOrivaneEventRendering front(std::move(environment));
  front.start();
  front.debugCursorUnit()->setDisabled(false);
  // Integer division leaves out an incomplete last record: 100 bytes make 2 records, and the last
  // 20 bytes are not read.
  const std::size_t records = size / er::kQXEventStructSize;
  for (std::size_t i = 0; i < records; ++i) {
    front.renderEvent(data + i * er::kQXEventStructSize);
    // Sent after every record, whether or not that record replaced the selection, so the front
    // also has to cope with a notice that changes nothing.
    front.selectionDidChange();
    // Spaces the records 3 ms apart on the manual clock, so work delayed by one record can fall
    // due among later ones.
    world.queue->advance(std::chrono::milliseconds(3));
  }
  // Held ups, proximity ends and paced records.
  world.queue->advance(std::chrono::milliseconds(100 + 20 * static_cast<int>(records)));
  // Checked only after the final advance, so that points posted late are covered too. With 50
  // records that advance is 100 + 20 * 50 = 1100 ms, on top of the 3 ms per record.
  for (const auto& event : world.poster->events()) requireFinite(event);
  // World installs the list but has no destructor to remove it, so it is taken out here.
  cg::install_screen_display_list(nullptr);
  return 0;
}

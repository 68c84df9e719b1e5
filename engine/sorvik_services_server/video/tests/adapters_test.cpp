// The service's own forms of its two outside pieces: the settings over the state tree and the
// controller lock over the server's one capture-region controller.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "platform/coregraphics/recording_display_list.h"
#include "sorvik_orivane/shared.h"
#include "sorvik_services_server/video/controller.h"
#include "sorvik_services_server/video/settings.h"
#include "tessa_monitor/mock.h"

namespace {

namespace v = sorvik_services_server::video;
using sorvik_runtime::store::GlobalState;

TEST(VideoSettingsOverTheStateTree, ReadsAndObservesBothKeys) {
  auto tree = std::make_shared<const GlobalState>(*GlobalState::temporary());
  auto settings = v::state_tree_settings(tree);
  // Both observers are created before the writes below, so that each write has a queue to land in.
  auto screen = settings->observe_selected_screen_index();
  auto retina = settings->observe_use_retina_resolution();
  // A negative index shows that the value passes through signed and unclamped.
  tree->screen.set_selected_screen_index(-3);
  tree->video.set_use_retina_resolution(false);
  tree->screen.set_needs_refresh_id(4);  // another key of the same node: not observed
  EXPECT_EQ(settings->selected_screen_index(), -3);
  EXPECT_FALSE(settings->use_retina_resolution());
  auto screen_event = screen.try_next();
  ASSERT_TRUE(screen_event.has_value());
  EXPECT_EQ((*screen_event)->keypath, "screen.selected_screen_index");
  // The queue is empty after one event, so the write to needs_refresh_id did not reach this
  // observer although it changes the same node.
  EXPECT_FALSE(screen.try_next().has_value());
  auto retina_event = retina.try_next();
  ASSERT_TRUE(retina_event.has_value());
  EXPECT_EQ((*retina_event)->keypath, "video.use_retina_resolution");
}

// Drives one capture-region controller both through the service's interface and through the shared
// handle, first in normal use and then after a failure under the lock.
TEST(VideoControllerOverOrivane, ServesTheServiceAndReportsAPoisonedLock) {
  auto displays = std::make_shared<platform::coregraphics::RecordingDisplayList>();
  auto options = tessa_monitor::mock::MockOptions::with_pixel_res(1920, 1080);
  // The id is set explicitly so that the controller's monitor_id() can be checked against 7 below.
  options.id = tessa_monitor::id::MonitorId{7};
  options.logical_resolution = tessa_monitor::IntSize{1920, 1080};
  auto monitor = options.mock(displays);
  sorvik_orivane::SharedOrivane shared(
      sorvik_orivane::Orivane::from_monitor(*GlobalState::temporary(), std::move(monitor), displays));
  const auto controller = v::orivane_controller(shared);

  std::uint32_t id = 0;
  v::TargetSize before;
  v::TargetSize after;
  // Results are copied out to locals because the controller reference is meant for use inside the
  // callback, while the lock is held.
  std::optional<v::ControllerError> unknown;
  ASSERT_TRUE(controller
                  ->with([&](v::RegionController& c) {
                    id = c.monitor_id();
                    before = c.target_size();
                    // The client's 1180 by 820 has another aspect ratio than the 1920 by 1080
                    // monitor, and the target size must change in response.
                    c.update_client_info(v::ClientInfo{{1180, 820}, 2});
                    after = c.target_size();
                    // The only mock monitor has id 7, so 99 cannot be found and the switch must
                    // return an error.
                    auto switched = c.update_monitor_id(99);
                    if (!switched) unknown = switched.error();
                  })
                  .has_value());
  EXPECT_EQ(id, 7u);
  EXPECT_NE(after, before);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->message, "monitor not found");
  // Reading the client info back through the shared handle proves that the controller works on the
  // same object and not on a copy.
  EXPECT_TRUE(shared.with([](const sorvik_orivane::Orivane& o) { return o.client_info().has_value(); }));

  // A function that throws under the lock poisons it for every holder of the controller.
  EXPECT_THROW((void)controller->with([](v::RegionController&) { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  // The callback fails the test if it runs at all: a poisoned lock must be reported before the
  // function is called.
  auto again = controller->with([](v::RegionController&) { ADD_FAILURE() << "called under a poisoned lock"; });
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().debug(), "PoisonError { .. }");
  // The same poisoning shows up differently here: the shared handle throws, where the service's
  // controller returns an error value.
  EXPECT_THROW(shared.with([](sorvik_orivane::Orivane&) {}), std::runtime_error);
}

}  // namespace

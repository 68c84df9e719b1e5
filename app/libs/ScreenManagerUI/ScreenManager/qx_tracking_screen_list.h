// The screen list the tracking pointer turns its reads with: the screens, the main display and
// their bounds are read from the process's list once and again only after the window system
// reports a reconfiguration, so a pointer read 30 times a second costs one X round trip, not the
// dozen of a fresh RandR query. Everything else is asked of the process's list afresh. Safe from
// any thread; reports come on the events' own thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/coregraphics/display_list.h"
#include "platform/coregraphics/display_reconfiguration.h"

namespace app::screen_manager_ui {

class QXTrackingScreenList final : public platform::coregraphics::DisplayList {
 public:
  using Source = std::function<std::shared_ptr<platform::coregraphics::DisplayList>()>;
  // `source` gives the list to read (the process's, which a test may replace).
  static std::shared_ptr<QXTrackingScreenList> create(
      Source source, std::shared_ptr<platform::coregraphics::ReconfigurationEvents> events);

  std::optional<std::int32_t> connection_error() override;
  std::vector<platform::coregraphics::Screen> screens() override;
  platform::coregraphics::DisplayId main_display_id() override;
  std::optional<platform::coregraphics::ModeInfo> current_mode(platform::coregraphics::DisplayId id) override;
  std::optional<std::vector<platform::coregraphics::ModeInfo>> all_modes(platform::coregraphics::DisplayId id) override;
  std::size_t pixels_wide(platform::coregraphics::DisplayId id) override;
  std::size_t pixels_high(platform::coregraphics::DisplayId id) override;
  std::pair<double, double> screen_size_mm(platform::coregraphics::DisplayId id) override;
  platform::coregraphics::Rect bounds(platform::coregraphics::DisplayId id) override;
  double rotation(platform::coregraphics::DisplayId id) override;
  std::uint32_t vendor_number(platform::coregraphics::DisplayId id) override;
  std::uint32_t model_number(platform::coregraphics::DisplayId id) override;
  std::uint32_t serial_number(platform::coregraphics::DisplayId id) override;
  std::optional<std::vector<std::uint8_t>> edid(platform::coregraphics::DisplayId id) override;
  std::optional<std::string> product_name(platform::coregraphics::DisplayId id) override;
  platform::coregraphics::DisplayId mirrors_display(platform::coregraphics::DisplayId id) override;
  std::int32_t begin_configuration() override;
  std::int32_t configure_display_origin(platform::coregraphics::DisplayId id, std::int32_t x, std::int32_t y) override;
  std::int32_t configure_display_mirror_of_display(platform::coregraphics::DisplayId id,
                                                   platform::coregraphics::DisplayId parent) override;
  std::int32_t configure_display_with_mode(platform::coregraphics::DisplayId id,
                                           const platform::coregraphics::ModeInfo& mode) override;
  std::int32_t configure_display_rotation(platform::coregraphics::DisplayId id, double degrees) override;
  std::int32_t complete_configuration() override;
  std::int32_t cancel_configuration() override;

 private:
  struct Snapshot {
    std::vector<platform::coregraphics::Screen> screens;
    platform::coregraphics::DisplayId main = 0;
    std::map<platform::coregraphics::DisplayId, platform::coregraphics::Rect> bounds;
  };
  struct State {
    std::mutex mutex;
    std::optional<Snapshot> snapshot;  // none: read at the next question
  };
  explicit QXTrackingScreenList(Source source) : source_(std::move(source)) {}
  Snapshot snapshot();
  std::shared_ptr<platform::coregraphics::DisplayList> list() const { return source_(); }

  Source source_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<platform::coregraphics::ReconfigurationEvents> events_;
  platform::coregraphics::ReconfigurationRegistration registration_;  // before events_ goes
};

}  // namespace app::screen_manager_ui

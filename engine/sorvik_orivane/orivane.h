// The capture-region controller: which display of the Mac is mirrored, which rectangle of it (the
// selection, in the display's points) is captured, and at which output size and scale frames are
// made (the target size). It restores the last display and selection from the orivane keys, keeps
// the keys that input mapping and the video service read up to date, and tells its observers when
// the display changes.
//
// One controller exists per server (see SharedOrivane). It has no lock of its own: its owner holds
// one mutex for the length of each call. Observer notices are sent without blocking from the
// thread that changes the display.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "sorvik_orivane/error.h"
#include "sorvik_orivane/last_update.h"
#include "sorvik_orivane/monitor_changes.h"
#include "sorvik_orivane/selection_math.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/client_info.h"
#include "sorvik_utils/display.h"
#include "tessa_monitor/monitors.h"

namespace sorvik_orivane {

using error::Error;
using last_update::LastUpdate;
using monitor_changes::MonitorChanges;
using selection_math::ClientSize;
using selection_math::HostRect;
using selection_math::HostSize;
using sorvik_runtime::store::GlobalState;
using sorvik_utils::client_info::ClientInfo;
using sorvik_utils::client_info::TargetSize;
using tessa_monitor::Monitor;
using tessa_monitor::id::MonitorId;

// The selection widened or heightened to the client's aspect ratio, and how much it grew per axis.
struct AspectSize {
  HostSize size;
  HostSize padding;
  friend bool operator==(const AspectSize&, const AspectSize&) = default;
};

// What the screen capturer needs: the output size in pixels, the source rectangle in points.
struct CaptureInfo {
  sorvik_utils::display::DisplaySize frame_size;
  HostRect selection;
  AspectSize aspect;
  friend bool operator==(const CaptureInfo&, const CaptureInfo&) = default;
};

namespace selection_adjustment {
struct Fullscreen {};
struct Zoom100 {};
}  // namespace selection_adjustment
using SelectionAdjustment = std::variant<selection_adjustment::Fullscreen, selection_adjustment::Zoom100, HostRect>;

class Orivane {
 public:
  using DisplayListPtr = std::shared_ptr<platform::coregraphics::DisplayList>;

  // Starts on the display named by "orivane.screen_identifier" when it is still attached, else on
  // the main display; fails only when the main display cannot be found either.
  static std::expected<Orivane, Error> make(GlobalState state,
                                            DisplayListPtr displays = platform::coregraphics::system_display_list());
  // The whole display selected, no client yet, target 1024 × 768 at scale 1; writes only the
  // selected screen index. `displays` answers later lookups by id.
  static Orivane from_monitor(GlobalState state, Monitor monitor,
                              DisplayListPtr displays = platform::coregraphics::system_display_list());
  // "monitor not found" for an id that no attached display has.
  static std::expected<Orivane, Error> from_monitor_id(
      GlobalState state, MonitorId id, DisplayListPtr displays = platform::coregraphics::system_display_list());

  void update_monitor(Monitor monitor);
  // Nothing changes on failure.
  std::expected<void, Error> update_monitor_id(MonitorId id);
  // Records the client (or forgets it) and restores the saved selection when it still fits.
  void update_client_info(std::optional<ClientInfo> info);
  // Refused with a warning until a client is known.
  void adjust_selection(const SelectionAdjustment& adjustment);
  void update_target_size();
  void refresh() { update_target_size(); }
  // Looks the display up again; true when its pixel size or scale changed since it was applied.
  std::expected<bool, Error> revalidate_selection();
  void set_retina_mode(bool on);
  void pause();
  void resume();
  void persist_monitor_selection() const;
  // A channel of capacity 1: a notice not yet read makes later ones be dropped.
  sorvik_utils::channel::Receiver<MonitorChanges> register_monitor_observer();
  void reset_captured_area_memory();

  AspectSize aspect_size() const;
  CaptureInfo capture_info() const;

  const Monitor& monitor() const { return monitor_; }
  MonitorId monitor_id() const { return monitor_.id(); }
  const std::optional<ClientInfo>& client_info() const { return client_info_; }
  const LastUpdate& last_update() const { return last_update_; }
  const HostRect& selection() const { return selection_; }
  const TargetSize& target_size() const { return target_size_; }
  bool paused() const { return paused_; }
  bool retina_mode() const { return retina_mode_; }
  std::size_t observer_count() const { return monitor_observers_.size(); }

 private:
  Orivane(GlobalState state, Monitor monitor, DisplayListPtr displays);

  // The default selection for the known client on the current display.
  HostRect default_client_selection() const;
  void write_selected_frame() const;
  void notify_observers();
  std::expected<Monitor, Error> look_up(MonitorId id) const;

  Monitor monitor_;
  std::vector<sorvik_utils::channel::Sender<MonitorChanges>> monitor_observers_;
  std::optional<ClientInfo> client_info_;
  LastUpdate last_update_;
  GlobalState state_;
  HostRect selection_;
  TargetSize target_size_;
  bool paused_ = false;
  bool retina_mode_ = false;
  DisplayListPtr displays_;
  // The display's pixel size and scale when it was last applied: a real display answers every
  // query afresh, so only these tell `revalidate_selection` that the mode changed.
  tessa_monitor::IntSize applied_pixels_;
  tessa_monitor::FloatSize applied_scale_;
};

}  // namespace sorvik_orivane

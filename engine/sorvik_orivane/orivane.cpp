/*
 * Keeps three linked values in step: the mirrored display, the rectangle captured from it in
 * points, and the output size with its scale. A new display or client first settles the selection,
 * then the target size is derived from it, and the selection is written to the store for other
 * readers. The store also feeds back in: make() recovers the last display from it, and
 * update_client_info() reuses the saved rectangle if the display size and the aspect ratio still
 * match. capture_info() turns the current state into what a capturer needs.
 */
#include "sorvik_orivane/orivane.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "sorvik_orivane/screen_index.h"
#include "sorvik_utils/log.h"

namespace sorvik_orivane {

namespace {

constexpr std::string_view kTarget = "sorvik_orivane";

namespace types = sorvik_runtime::store::types;

HostRect whole_display(const tessa_monitor::IntSize& logical) {
  return HostRect::make(0.0f, 0.0f, static_cast<float>(logical.width), static_cast<float>(logical.height));
}

ClientSize client_size(const ClientInfo& info) { return info.size; }

// An unsigned 32-bit decimal with an optional leading plus sign, nothing else.
std::optional<std::uint32_t> parse_monitor_id(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed by hand: "+7" gives 7, while "+" alone and
  // "++7" are refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text, such as "12a", where parsing stops after 12; a number
  // above 4294967295 is reported through ec.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Ceiling, then saturated into u64; negative and NaN give 0.
std::uint64_t pixels(float points_times_scale) {
  // Rounding up keeps a partly covered pixel: 100.25 points at scale 2 are 200.5, which becomes
  // 201.
  const float v = std::ceil(points_times_scale);
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The shortest decimal form of a ratio in the info lines ("1.3333334", "2").
std::string ratio_text(float v) { return fmt::format("{}", v); }

}  // namespace

// Leaves the selection, the retina flag and the applied mode for from_monitor() to fill in before
// the object is handed out.
Orivane::Orivane(GlobalState state, Monitor monitor, DisplayListPtr displays)
    : monitor_(std::move(monitor)),
      last_update_(LastUpdate::now()),
      state_(std::move(state)),
      target_size_{{1024.0f, 768.0f}, 1.0f},
      displays_(std::move(displays)) {}

// Each failed step of the recovery only logs and leaves chosen empty, so unreadable text, a
// detached display and a failed lookup all end at the main display. Only a failure there reaches
// the caller.
std::expected<Orivane, Error> Orivane::make(GlobalState state, DisplayListPtr displays) {
  std::optional<Monitor> chosen;
  const auto identifier = state.orivane.screen_identifier();
  if (!identifier.text) {
    sorvik_utils::log::debug(kTarget, "no previous selection found, selecting main monitor");
  } else {
    sorvik_utils::log::debug(kTarget, "recovering last selection from monitor {}", *identifier.text);
    if (const auto id = parse_monitor_id(*identifier.text); !id) {
      sorvik_utils::log::error(kTarget, "found invalid ID for the last selected monitor ({}), falling back to the main one",
                               *identifier.text);
    } else if (auto found = Monitor::from_id(*id, displays); found) {
      chosen = std::move(*found);
    } else if (found.error().is_not_found()) {
      sorvik_utils::log::info(kTarget, "could not found last selected monitor, falling back to the main one");
    } else {
      sorvik_utils::log::error(kTarget, "failed to get last selected monitor: {}, falling back to the main one",
                               found.error().to_string());
    }
  }
  if (!chosen) {
    auto main = Monitor::main(displays);
    if (!main) return std::unexpected(Error{main.error()});
    chosen = std::move(*main);
  }
  return from_monitor(std::move(state), std::move(*chosen), std::move(displays));
}

Orivane Orivane::from_monitor(GlobalState state, Monitor monitor, DisplayListPtr displays) {
  // Has to run before the next line moves state and monitor away; everything after that goes
  // through o.
  state.screen.set_selected_screen_index(screen_index::index_of(state, monitor.id()));
  Orivane o(std::move(state), std::move(monitor), std::move(displays));
  o.retina_mode_ = o.state_.video.use_retina_resolution();
  o.selection_ = whole_display(o.monitor_.logical_resolution());
  o.applied_pixels_ = o.monitor_.pixel_resolution();
  o.applied_scale_ = o.monitor_.screen_scale();
  return o;
}

std::expected<Orivane, Error> Orivane::from_monitor_id(GlobalState state, MonitorId id, DisplayListPtr displays) {
  auto found = Monitor::from_id(id.value, displays);
  if (!found) return std::unexpected(Error{found.error()});
  return from_monitor(std::move(state), std::move(*found), std::move(displays));
}

std::expected<Monitor, Error> Orivane::look_up(MonitorId id) const {
  auto found = Monitor::from_id(id.value, displays_);
  if (!found) return std::unexpected(Error{found.error()});
  return std::move(*found);
}

// Until a client is known the keys keep their earlier values, so the size saved with the last
// selection is still there for update_client_info() to compare when a client arrives.
void Orivane::persist_monitor_selection() const {
  if (!client_info_) return;
  const auto logical = monitor_.logical_resolution();
  state_.orivane.set_screen_identifier({monitor_.id().to_string()});
  state_.orivane.set_screen_size(types::ScreenSize{logical.width, logical.height});
}

// Needs client_info_ to be set, as it is dereferenced without a test; the callers check first.
HostRect Orivane::default_client_selection() const {
  const auto logical = monitor_.logical_resolution();
  return selection_math::default_selection(logical.width, logical.height, client_size(*client_info_));
}

void Orivane::write_selected_frame() const {
  state_.orivane.set_selected_frame(
      types::Rect{selection_.origin.x, selection_.origin.y, selection_.size.width, selection_.size.height});
}

// The order matters: the default selection needs the new resolution, the target size needs the new
// selection, and observers are told last so that they find the finished state.
void Orivane::update_monitor(Monitor monitor) {
  const MonitorId id = monitor.id();
  monitor_ = std::move(monitor);
  // Without these two lines revalidate_selection() would compare against the old mode and apply
  // the same display again on each call.
  applied_pixels_ = monitor_.pixel_resolution();
  applied_scale_ = monitor_.screen_scale();
  last_update_.monitor = std::chrono::steady_clock::now();

  persist_monitor_selection();
  // The previous rectangle was measured in the old display's points, so it is replaced and not
  // carried over.
  selection_ = client_info_ ? default_client_selection() : whole_display(monitor_.logical_resolution());
  last_update_.selection = std::chrono::steady_clock::now();
  update_target_size();
  if (client_info_) write_selected_frame();
  state_.update_capture_info(
      screen_index::index_of(state_, id),
      types::Rect{selection_.origin.x, selection_.origin.y, selection_.size.width, selection_.size.height});
  update_target_size();
  notify_observers();
}

void Orivane::notify_observers() {
  for (auto it = monitor_observers_.begin(); it != monitor_observers_.end();) {
    auto sent = it->try_send(MonitorChanges{});
    // A full channel still holds an unread notice, and a notice carries no data, so the observer
    // learns nothing less when this one is dropped. A send that fails for another reason removes
    // the observer.
    if (sent || sent.error().is_full()) {
      if (!sent) sorvik_utils::log::warn(kTarget, "Monitor observer is full, dropping notification");
      ++it;
    } else {
      sorvik_utils::log::info(kTarget, "dropping disconnected monitor observer...");
      it = monitor_observers_.erase(it);
    }
  }
}

std::expected<void, Error> Orivane::update_monitor_id(MonitorId id) {
  sorvik_utils::log::info(kTarget, "Updated orivane monitor to {}", id.value);
  // The lookup comes before any member is touched, which is how a failure leaves the controller as
  // it was.
  auto found = look_up(id);
  if (!found) return std::unexpected(std::move(found.error()));
  update_monitor(std::move(*found));
  return {};
}

// An empty info only forgets the client: the selection and target size keep their values, because
// update_target_size() returns early without a client.
void Orivane::update_client_info(std::optional<ClientInfo> info) {
  client_info_ = info;
  last_update_.client_info = std::chrono::steady_clock::now();
  if (client_info_) {
    std::optional<HostRect> restored;
    // Both keys are read here because persist_monitor_selection() and write_selected_frame()
    // overwrite them further down.
    const auto saved_size = state_.orivane.screen_size();
    const types::Rect saved = state_.orivane.selected_frame();
    if (!saved_size || saved == types::Rect{}) {
      sorvik_utils::log::info(kTarget, "No selection could be restored, the default selection for the client will be used");
    } else {
      const auto current = monitor_.logical_resolution();
      const tessa_monitor::IntSize last{static_cast<std::size_t>(saved_size->width),
                                        static_cast<std::size_t>(saved_size->height)};
      // The saved rectangle only makes sense on a display of the same logical size. The size is
      // compared and not the identifier, so another display with equal dimensions passes.
      if (current != last) {
        sorvik_utils::log::info(kTarget,
                                "The resolution of the currently selected monitor ({}) differs from that of the last "
                                "known ({}); the default selection for the client will be used",
                                tessa_monitor::debug(current), tessa_monitor::debug(last));
      } else {
        const float client_aspect = client_info_->size.width / client_info_->size.height;
        const float saved_aspect = saved.width / saved.height;
        // A client of 1024 × 768 and a saved frame of 800 × 600 both give 1.3333334, so that frame
        // is restored; a 1280 × 720 frame gives about 1.78 and is given up for the default.
        if (selection_math::aspect_ratios_equal(client_aspect, saved_aspect)) {
          restored = HostRect::make(saved.x, saved.y, saved.width, saved.height);
        } else {
          sorvik_utils::log::info(kTarget,
                                  "The aspect ratio of the client ({}) differs from that of the last known selection "
                                  "({}); the default selection for the client will be used",
                                  ratio_text(client_aspect), ratio_text(saved_aspect));
        }
      }
    }
    const HostRect selection = restored ? *restored : default_client_selection();
    persist_monitor_selection();
    selection_ = selection;
    last_update_.selection = std::chrono::steady_clock::now();
    update_target_size();
    write_selected_frame();
  }
  update_target_size();
}

void Orivane::adjust_selection(const SelectionAdjustment& adjustment) {
  if (!client_info_) {
    sorvik_utils::log::warn(kTarget, "Selection adjusted without client info yet");
    return;
  }
  const auto logical = monitor_.logical_resolution();
  const ClientSize client = client_size(*client_info_);
  if (std::holds_alternative<selection_adjustment::Fullscreen>(adjustment)) {
    selection_ = selection_math::fullscreen_selection_rect(logical.width, logical.height, client);
  } else if (std::holds_alternative<selection_adjustment::Zoom100>(adjustment)) {
    selection_ = selection_math::centred_selection(logical.width, logical.height, client);
  } else {
    // The caller's rectangle is taken unchanged, so its aspect ratio may differ from the client's;
    // aspect_size() works out the difference.
    selection_ = std::get<HostRect>(adjustment);
  }
  last_update_.selection = std::chrono::steady_clock::now();
  update_target_size();
  write_selected_frame();
}

void Orivane::update_target_size() {
  const tessa_monitor::FloatSize backing = monitor_.screen_scale();
  if (!client_info_) return;
  sorvik_utils::log::debug(kTarget, "Calculating orivane scaling, source: {} dest: {}", tessa_monitor::debug(backing),
                           ratio_text(client_info_->scale));
  // Takes the smaller value on each axis. For a 1024 × 768 client, a 1600 × 1200 selection gives
  // 1024 × 768 and an 800 × 600 selection gives 800 × 600.
  const HostSize size{std::fmin(client_info_->size.width, selection_.size.width),
                      std::fmin(client_info_->size.height, selection_.size.height)};
  float scale = 1.0f;
  if (client_info_->scale > 1.0f && state_.video.use_retina_resolution()) {
    const float selection_area = selection_.size.width * selection_.size.height;
    const float client_area = client_info_->size.width * client_info_->size.height;
    // On a display of scale 1, doubling needs a selection with clearly more points than the
    // client. For a 1024 × 768 client the limit is 1.25 × 786432 = 983040: 1600 × 1200 = 1920000
    // gives scale 2, while 1100 × 800 = 880000 stays at 1.
    if (static_cast<float>(backing.width) > 1.0f || selection_area > 1.25f * client_area) scale = 2.0f;
  }
  const TargetSize next{size, scale};
  const bool differs = next.size.width != target_size_.size.width || next.size.height != target_size_.size.height ||
                       next.scale != target_size_.scale;
  // Returning here keeps last_update_.target_size at the last real change, so callers may repeat
  // the calculation freely.
  if (!differs) return;
  sorvik_utils::log::info(kTarget, "Target size has changed from {} to {}", target_size_.debug_text(),
                          next.debug_text());
  target_size_ = next;
  last_update_.target_size = std::chrono::steady_clock::now();
}

std::expected<bool, Error> Orivane::revalidate_selection() {
  auto fresh = look_up(monitor_.id());
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  if (fresh->pixel_resolution() == applied_pixels_ && fresh->screen_scale() == applied_scale_) return false;
  // A changed mode takes the full path of a new display: a selection the user adjusted is replaced
  // by the default one and observers are notified.
  update_monitor(std::move(*fresh));
  state_.screen.signal_needs_refresh();
  return true;
}

void Orivane::set_retina_mode(bool on) {
  // The store is written first because update_target_size() reads the setting from there and not
  // from retina_mode_. The two are compared separately, since the store can already hold the new
  // value while retina_mode_ is behind.
  if (state_.video.use_retina_resolution() != on) state_.video.set_use_retina_resolution(on);
  if (retina_mode_ != on) {
    retina_mode_ = on;
    update_target_size();
  }
}

// Sets only the flag that paused() reports; the other methods here do not test it and work the
// same while paused.
void Orivane::pause() {
  sorvik_utils::log::info(kTarget, "Pausing orivane");
  paused_ = true;
}

void Orivane::resume() {
  sorvik_utils::log::info(kTarget, "Resuming orivane");
  paused_ = false;
}

sorvik_utils::channel::Receiver<MonitorChanges> Orivane::register_monitor_observer() {
  auto ends = sorvik_utils::channel::bounded<MonitorChanges>(1);
  // There is no call to unregister: an observer drops its receiver, and the sender kept here is
  // erased at the next notification.
  monitor_observers_.push_back(std::move(ends.first));
  return std::move(ends.second);
}

void Orivane::reset_captured_area_memory() { state_.orivane.reset(1); }

AspectSize Orivane::aspect_size() const {
  // Without a client there is no aspect ratio to fit, so the selection is returned as it is with
  // zero padding.
  if (!client_info_) return AspectSize{selection_.size, HostSize{0.0f, 0.0f}};
  const float client_aspect = client_info_->size.width / client_info_->size.height;
  const HostSize size = selection_math::aspect_fit(selection_.size, client_aspect);
  // The padding is the whole difference on an axis, not the share of one side.
  return AspectSize{size, HostSize{std::fabs(selection_.size.width - size.width),
                                   std::fabs(selection_.size.height - size.height)}};
}

// Only the frame size is in pixels: a target of 1024 × 768 at scale 2 gives 2048 × 1536, while the
// selection stays in points.
CaptureInfo Orivane::capture_info() const {
  return CaptureInfo{{pixels(target_size_.size.width * target_size_.scale),
                      pixels(target_size_.size.height * target_size_.scale)},
                     selection_,
                     aspect_size()};
}

}  // namespace sorvik_orivane

/*
 * Turns tablet events into stylus samples and the samples into kernel input frames, or into mouse
 * events while no device is ready. StylusRoutingPoster picks out the tablet events and remembers
 * the tool; VirtualStylus first brings its device up to date, then writes what differs from the
 * previous sample, kept in last_. Its layer must be opened, told its keys and axes, named and
 * created, in that order, before events are written. Screen changes only raise a flag, so the
 * device is remade on the posting thread.
 */
#include "platform/coregraphics/uinput_stylus.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "sorvik_utils/fs/resources.h"
#include "sorvik_utils/log.h"

namespace platform::coregraphics {
namespace {

constexpr std::string_view kTarget = "platform::coregraphics::uinput_stylus";

class SystemUinputLayer final : public UinputLayer {
 public:
  ~SystemUinputLayer() override { close(); }

  bool open_for_writing(const std::string& path) override {
    // Close-on-exec keeps programs started later from inheriting the device's descriptor.
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
  }
  bool set_bit(unsigned long request, int code) override { return ::ioctl(fd_, request, code) == 0; }
  bool abs_setup(const uinput_abs_setup& setup) override { return ::ioctl(fd_, UI_ABS_SETUP, &setup) == 0; }
  bool dev_setup(const uinput_setup& setup) override { return ::ioctl(fd_, UI_DEV_SETUP, &setup) == 0; }
  // The result is kept because close() may run after a set-up that stopped earlier, when there is
  // no device to destroy.
  bool dev_create() override {
    created_ = ::ioctl(fd_, UI_DEV_CREATE) == 0;
    return created_;
  }
  // Sends the events as raw bytes and goes on after a short or interrupted write. With a
  // non-blocking descriptor a full queue is an error too, so false can follow a partly written
  // frame.
  bool write_events(std::span<const input_event> events) override {
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    std::size_t left = events.size_bytes();
    while (left > 0) {
      const ssize_t n = ::write(fd_, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // May be called repeatedly: the stylus closes the layer and the destructor does so again.
  // Resetting both members lets the same layer be opened for the next device.
  void close() override {
    if (fd_ < 0) return;
    if (created_) ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
    fd_ = -1;
    created_ = false;
  }

 private:
  int fd_ = -1;
  bool created_ = false;
};

// Rounds first, then clamps: pressure 0.5 of 4095 is 2047.5 and gives 2048; tilt 1.0 times 64
// gives 64, held to 63, while -1.0 reaches -64.
int scaled(double value, double full, int minimum, int maximum) {
  return std::clamp(static_cast<int>(std::lround(value * full)), minimum, maximum);
}

}  // namespace

std::unique_ptr<UinputLayer> system_uinput_layer() { return std::make_unique<SystemUinputLayer>(); }

// The path is recorded even when the open is refused, so a test can count attempts.
bool RecordingUinputLayer::open_for_writing(const std::string& path) {
  std::lock_guard held(state_->lock);
  state_->opened.push_back(path);
  return !state_->refuse_open;
}
bool RecordingUinputLayer::set_bit(unsigned long request, int code) {
  std::lock_guard held(state_->lock);
  state_->calls.emplace_back(request, code);
  return true;
}
bool RecordingUinputLayer::abs_setup(const uinput_abs_setup& setup) {
  std::lock_guard held(state_->lock);
  state_->calls.emplace_back(UI_ABS_SETUP, setup.code, setup.absinfo.minimum, setup.absinfo.maximum);
  return true;
}
bool RecordingUinputLayer::dev_setup(const uinput_setup& setup) {
  std::lock_guard held(state_->lock);
  state_->calls.emplace_back(UI_DEV_SETUP, setup.id.bustype, 0, 0, setup.name);
  return true;
}
bool RecordingUinputLayer::dev_create() {
  std::lock_guard held(state_->lock);
  state_->calls.emplace_back(UI_DEV_CREATE);
  return true;
}
bool RecordingUinputLayer::write_events(std::span<const input_event> events) {
  std::lock_guard held(state_->lock);
  for (const auto& e : events) state_->events.push_back({e.type, e.code, e.value});
  return true;
}
void RecordingUinputLayer::close() {
  std::lock_guard held(state_->lock);
  state_->closed = true;
}

// The reader answers the same size each time, so a reported screen change finds the range equal
// and keeps the device.
VirtualStylus::VirtualStylus(std::unique_ptr<UinputLayer> layer, std::shared_ptr<EventPoster> fallback, int width,
                             int height)
    : VirtualStylus(std::move(layer), std::move(fallback),
                    [width, height] { return std::optional<std::pair<int, int>>(std::pair{width, height}); }) {}

VirtualStylus::VirtualStylus(std::unique_ptr<UinputLayer> layer, std::shared_ptr<EventPoster> fallback,
                             ScreenSizeReader screen)
    : layer_(std::move(layer)), fallback_(std::move(fallback)), screen_(std::move(screen)) {
  // Lets the first refresh past its early return, so the device is tried during construction.
  size_unknown_ = true;
  refresh_if_due();
}

// The callback holds a bare this, so it is unregistered before anything else goes. A failed set-up
// has already closed the layer.
VirtualStylus::~VirtualStylus() {
  following_.reset();
  if (device_ready_) layer_->close();
}

void VirtualStylus::follow_screen(ReconfigurationEvents& events) {
  following_ = events.register_callback([this](DisplayId, std::uint32_t) { screen_changed(); });
}

// Does nothing unless a size is wanted, and nothing ever again once a set-up has failed.
void VirtualStylus::refresh_if_due() {
  if (refused_ || (!size_unknown_ && !screen_changed_)) return;
  // A stroke keeps the device (or the pointer) it began on.
  if (last_.in_proximity && last_.touching) return;
  // Cleared before the read: a change reported during it raises the flag again and is picked up
  // next time. Clearing afterwards would lose it.
  screen_changed_ = false;
  const auto size = screen_ ? screen_() : std::nullopt;
  // An existing device stays in use while the size is unknown; without one, samples go to the
  // fallback.
  size_unknown_ = !size || size->first <= 0 || size->second <= 0;
  if (size_unknown_) {
    sorvik_utils::log::debug(kTarget, "the screen's size cannot be read: the stylus waits for it");
    return;
  }
  if (device_ready_ && range_ == size) return;
  if (device_ready_) {
    // The old device goes with whatever it held; the next sample enters proximity on the new one.
    layer_->close();
    device_ready_ = false;
    // A new device holds no keys, so the next sample must be compared with an empty state, or its
    // tool key would not be sent.
    last_ = {};
    sorvik_utils::log::info(kTarget, "the screen is now {} x {}: the stylus is made again for it", size->first,
                            size->second);
  }
  range_ = size;
  device_ready_ = set_up(size->first, size->second);
  if (!device_ready_) {
    // Any failed set-up step ends here, not just the open; closing releases a half-configured
    // descriptor.
    refused_ = true;
    layer_->close();
    sorvik_utils::log::warn(kTarget,
                            "cannot open {} for writing: the stylus posts pointer events without pressure; the udev "
                            "rule {} (TAG+=\"uaccess\") allows it: sudo modprobe uinput && sudo udevadm control "
                            "--reload && sudo udevadm trigger",
                            kUinputPath, sorvik_utils::fs::udev_rule_path(kUinputRuleName).string());
  }
}

bool VirtualStylus::device_for_next_sample() {
  refresh_if_due();
  return device_ready_;
}

// Each step runs only if those before it succeeded. The kernel takes the capabilities before
// creation only, so dev_create comes last.
bool VirtualStylus::set_up(int width, int height) {
  if (!layer_->open_for_writing(kUinputPath)) return false;
  bool ok = layer_->set_bit(UI_SET_PROPBIT, INPUT_PROP_DIRECT);
  ok = ok && layer_->set_bit(UI_SET_EVBIT, EV_KEY);
  for (const int key : {BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH, BTN_STYLUS, BTN_STYLUS2})
    ok = ok && layer_->set_bit(UI_SET_KEYBIT, key);
  ok = ok && layer_->set_bit(UI_SET_EVBIT, EV_ABS);
  const struct {
    int code;
    int minimum;
    int maximum;
  } axes[] = {{ABS_X, 0, std::max(width - 1, 0)},
              {ABS_Y, 0, std::max(height - 1, 0)},
              {ABS_PRESSURE, 0, kStylusMaxPressure},
              {ABS_TILT_X, kStylusMinTilt, kStylusMaxTilt},
              {ABS_TILT_Y, kStylusMinTilt, kStylusMaxTilt}};
  // The largest coordinate is the last pixel: a width of 1920 gives 0 to 1919.
  for (const auto& axis : axes) {
    uinput_abs_setup setup{};
    setup.code = static_cast<std::uint16_t>(axis.code);
    setup.absinfo.minimum = axis.minimum;
    setup.absinfo.maximum = axis.maximum;
    ok = ok && layer_->set_bit(UI_SET_ABSBIT, axis.code) && layer_->abs_setup(setup);
  }
  uinput_setup device{};
  device.id.bustype = BUS_VIRTUAL;
  // The struct starts zeroed and the copy stops one byte short, so the name stays terminated.
  std::strncpy(device.name, kVirtualStylusName, UINPUT_MAX_NAME_SIZE - 1);
  return ok && layer_->dev_setup(device) && layer_->dev_create();
}

// last_ changes after posting, since both paths compare against the previous sample, and also when
// posting failed.
std::expected<void, PostError> VirtualStylus::post(const StylusSample& sample) {
  refresh_if_due();
  auto result = device_ready_ ? post_device(sample) : post_pointer(sample);
  last_ = sample;
  return result;
}

// Keys are sent only when they change. A touching pen replaced by a touching eraser gives touch 0,
// pressure 0, pen 0, report, then eraser 1, the axes, touch 1, report.
std::expected<void, PostError> VirtualStylus::post_device(const StylusSample& s) {
  std::vector<input_event> frame;
  const auto add = [&](std::uint16_t type, std::uint16_t code, int value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    frame.push_back(e);
  };
  const auto tool_key = [](StylusTool tool) -> std::uint16_t { return tool == StylusTool::Pen ? BTN_TOOL_PEN : BTN_TOOL_RUBBER; };
  const bool touching = s.in_proximity && s.touching;
  // A change of tool leaves proximity with the old one first.
  const bool leaves = last_.in_proximity && (!s.in_proximity || last_.tool != s.tool);
  if (leaves) {
    if (last_.touching) add(EV_KEY, BTN_TOUCH, 0);
    add(EV_ABS, ABS_PRESSURE, 0);
    if (last_.button1) add(EV_KEY, BTN_STYLUS, 0);
    if (last_.button2) add(EV_KEY, BTN_STYLUS2, 0);
    add(EV_KEY, tool_key(last_.tool), 0);
    // A report of its own keeps the old tool's release apart from the new tool's entry. When the
    // stylus just leaves, the closing report below serves.
    if (s.in_proximity) add(EV_SYN, SYN_REPORT, 0);
  }
  // What the device holds now, after any leave.
  const bool held = last_.in_proximity && !leaves;
  if (s.in_proximity) {
    if (!held) add(EV_KEY, tool_key(s.tool), 1);
    add(EV_ABS, ABS_X, static_cast<int>(std::lround(s.x)));
    add(EV_ABS, ABS_Y, static_cast<int>(std::lround(s.y)));
    add(EV_ABS, ABS_PRESSURE, touching ? scaled(s.pressure, kStylusMaxPressure, 0, kStylusMaxPressure) : 0);
    add(EV_ABS, ABS_TILT_X, scaled(s.tilt_x, 64, kStylusMinTilt, kStylusMaxTilt));
    add(EV_ABS, ABS_TILT_Y, scaled(s.tilt_y, 64, kStylusMinTilt, kStylusMaxTilt));
    if (touching != (held && last_.touching)) add(EV_KEY, BTN_TOUCH, touching ? 1 : 0);
    if (s.button1 != (held && last_.button1)) add(EV_KEY, BTN_STYLUS, s.button1 ? 1 : 0);
    if (s.button2 != (held && last_.button2)) add(EV_KEY, BTN_STYLUS2, s.button2 ? 1 : 0);
  }
  // Out of proximity before and now: not even a report is written.
  if (frame.empty()) return {};
  add(EV_SYN, SYN_REPORT, 0);
  if (!layer_->write_events(frame)) return std::unexpected(PostError{"the virtual stylus refused an event"});
  return {};
}

// Derives the mouse event from two touch states: off to on is down, on to on dragged, on to off
// up, otherwise moved.
std::expected<void, PostError> VirtualStylus::post_pointer(const StylusSample& s) {
  const bool touching = s.in_proximity && s.touching;
  const bool was_touching = last_.in_proximity && last_.touching;
  MouseEventKind kind = touching ? MouseEventKind::LeftMouseDragged : MouseEventKind::MouseMoved;
  if (touching && !was_touching) kind = MouseEventKind::LeftMouseDown;
  if (!touching && was_touching) kind = MouseEventKind::LeftMouseUp;
  // Only plain moves are dropped out of proximity; a stylus that leaves while touching still gets
  // its button up.
  if (!s.in_proximity && kind == MouseEventKind::MouseMoved) return {};
  return fallback_->post(PostedMouse{kind, 0, s.x, s.y, kind == MouseEventKind::MouseMoved ? 0 : 1, 0});
}

std::expected<void, PostError> StylusRoutingPoster::post(const PostedEvent& event) {
  const auto* tablet = std::get_if<PostedCGEvent>(&event);
  // Without a device the event goes on unconverted, so the stylus's own fallback is not involved.
  if (!tablet || !stylus_->device_for_next_sample()) return pointer_->post(event);
  const auto field = [&](std::uint32_t number) {
    const auto found = tablet->fields.find(number);
    // An absent field reads as 0, so a proximity event without a pointer type counts as a cursor.
    return found == tablet->fields.end() ? 0.0 : found->second;
  };
  StylusSample sample;
  sample.x = tablet->x;
  sample.y = tablet->y;
  if (tablet->kind == MouseEventKind::TabletProximity) {
    const auto pointer_type = field(cgfield::PointerType);
    cursor_ = pointer_type != 1 && pointer_type != 3;
    if (cursor_) return pointer_->post(event);
    // Remembered for the point events that follow, whose tool is taken from here.
    tool_ = pointer_type == 3 ? StylusTool::Eraser : StylusTool::Pen;
    sample.tool = tool_;
    sample.in_proximity = field(cgfield::EnterProximity) != 0;
    return stylus_->post(sample);
  }
  if (cursor_ || field(cgfield::Subtype) != kCGSubtypeTabletPoint) return pointer_->post(event);
  sample.tool = tool_;
  // A tablet point implies proximity, so it brings the tool in even if no proximity event came
  // first.
  sample.in_proximity = true;
  sample.touching = tablet->kind == MouseEventKind::LeftMouseDown || tablet->kind == MouseEventKind::LeftMouseDragged;
  sample.pressure = field(cgfield::Pressure);
  sample.tilt_x = field(cgfield::TiltX);
  sample.tilt_y = field(cgfield::TiltY);
  return stylus_->post(sample);
}

}  // namespace platform::coregraphics

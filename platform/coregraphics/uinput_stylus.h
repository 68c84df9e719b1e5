// A pressure stylus for the window system: a virtual input device "Tessaron virtual stylus" made
// through /dev/uinput (direct input; pen, eraser, touch and two stylus buttons; X and Y over the
// root window's pixels, pressure 0-4095, tilt -64..63), fed one frame of input events per sample,
// each closed by a report. The device follows the screen: after a reconfiguration report it is
// made again over the root's new size, between strokes (never while the pen touches), and a size
// that cannot be read is read again at the next sample (the device waits for it; a 0 x 0 range is
// never made). The device calls go through a descriptor-and-ioctl layer whose
// recording form keeps the set-up calls and the events. When the device cannot be opened for
// writing, samples become pointer events of an event poster (XTest: no pressure) after one warning
// naming the udev rule that grants the seat's user access. Used by one thread at a time.
#pragma once

#include <linux/input.h>
#include <linux/uinput.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include <atomic>
#include <functional>

#include "platform/coregraphics/display_reconfiguration.h"
#include "platform/coregraphics/event_poster.h"

namespace platform::coregraphics {

inline constexpr const char* kVirtualStylusName = "Tessaron virtual stylus";
inline constexpr const char* kUinputPath = "/dev/uinput";
inline constexpr const char* kUinputRuleName = "70-tessaron-uinput.rules";
inline constexpr int kStylusMaxPressure = 4095;
inline constexpr int kStylusMinTilt = -64;
inline constexpr int kStylusMaxTilt = 63;

// The device's calls; each answers whether it succeeded.
class UinputLayer {
 public:
  virtual ~UinputLayer() = default;
  virtual bool open_for_writing(const std::string& path) = 0;
  // UI_SET_EVBIT, UI_SET_KEYBIT, UI_SET_ABSBIT, UI_SET_PROPBIT with one code.
  virtual bool set_bit(unsigned long request, int code) = 0;
  virtual bool abs_setup(const uinput_abs_setup& setup) = 0;
  virtual bool dev_setup(const uinput_setup& setup) = 0;
  virtual bool dev_create() = 0;
  virtual bool write_events(std::span<const input_event> events) = 0;
  // Destroys the device when made, and closes.
  virtual void close() = 0;
};

// The kernel's device.
std::unique_ptr<UinputLayer> system_uinput_layer();
// A recording layer that writes each set-up call and event as one line of `path` (opened in place
// of the device: truncated the first time, appended to when the device is made again): "set_bit <request> <code>", "abs_setup <code> <min> <max>",
// "dev_setup <bus> <name>", "dev_create", "event <type> <code> <value> <seconds since open>".
std::unique_ptr<UinputLayer> file_recording_uinput_layer(std::string path);

// One set-up call as made: the request, the code (abs code, or bus type for UI_DEV_SETUP), the
// range of an abs set-up and the device name.
struct UinputCall {
  UinputCall(unsigned long request_, int code_ = 0, int minimum_ = 0, int maximum_ = 0, std::string name_ = {})
      : request(request_), code(code_), minimum(minimum_), maximum(maximum_), name(std::move(name_)) {}
  unsigned long request;
  int code = 0;
  int minimum = 0;
  int maximum = 0;
  std::string name;
  friend bool operator==(const UinputCall&, const UinputCall&) = default;
};

// One event as written; the time is left out.
struct UinputEvent {
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
  friend bool operator==(const UinputEvent&, const UinputEvent&) = default;
};

// Keeps the calls and events; an open can be refused. Shared state, so a test keeps a view while
// the stylus owns the layer.
class RecordingUinputLayer final : public UinputLayer {
 public:
  struct State {
    std::mutex lock;
    bool refuse_open = false;
    std::vector<std::string> opened;
    std::vector<UinputCall> calls;
    std::vector<UinputEvent> events;
    bool closed = false;
  };
  explicit RecordingUinputLayer(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool open_for_writing(const std::string& path) override;
  bool set_bit(unsigned long request, int code) override;
  bool abs_setup(const uinput_abs_setup& setup) override;
  bool dev_setup(const uinput_setup& setup) override;
  bool dev_create() override;
  bool write_events(std::span<const input_event> events) override;
  void close() override;

 private:
  std::shared_ptr<State> state_;
};

enum class StylusTool { Pen, Eraser };

// One sample at a root-window pixel: pressure 0-1, tilt -1..1 on each axis.
struct StylusSample {
  StylusTool tool = StylusTool::Pen;
  bool in_proximity = false;
  bool touching = false;
  double x = 0;
  double y = 0;
  double pressure = 0;
  double tilt_x = 0;
  double tilt_y = 0;
  bool button1 = false;
  bool button2 = false;
};

// The root window's size in pixels, or none when it cannot be read now.
using ScreenSizeReader = std::function<std::optional<std::pair<int, int>>()>;

class VirtualStylus {
 public:
  // Tries the device over `layer` for a root of `width` x `height` pixels; else posts through
  // `fallback` after one Warn line.
  VirtualStylus(std::unique_ptr<UinputLayer> layer, std::shared_ptr<EventPoster> fallback, int width, int height);
  // The same over the size `screen` reads now, and again after each screen change.
  VirtualStylus(std::unique_ptr<UinputLayer> layer, std::shared_ptr<EventPoster> fallback, ScreenSizeReader screen);
  ~VirtualStylus();
  VirtualStylus(const VirtualStylus&) = delete;
  VirtualStylus& operator=(const VirtualStylus&) = delete;

  bool has_device() const { return device_ready_; }
  // Whether samples go to the device, once a due remake or a size read again has been tried
  // (not while the pen touches).
  bool device_for_next_sample();
  std::expected<void, PostError> post(const StylusSample& sample);

  // The screen may have changed size: read it again before the next stroke. Any thread.
  void screen_changed() { screen_changed_ = true; }
  // Calls `screen_changed` on each of the source's reports while the stylus lives.
  void follow_screen(ReconfigurationEvents& events);

 private:
  bool set_up(int width, int height);
  void refresh_if_due();
  std::expected<void, PostError> post_device(const StylusSample& sample);
  std::expected<void, PostError> post_pointer(const StylusSample& sample);

  std::unique_ptr<UinputLayer> layer_;
  std::shared_ptr<EventPoster> fallback_;
  ScreenSizeReader screen_;
  bool device_ready_ = false;
  bool refused_ = false;  // the device could not be opened: pointer events from then on
  bool size_unknown_ = false;
  std::optional<std::pair<int, int>> range_;
  std::atomic<bool> screen_changed_ = false;
  StylusSample last_{};
  ReconfigurationRegistration following_;  // last: gone before what its callback touches
};

// Posts tablet-point events (subtype tablet point) through the stylus with their pressure and
// tilt, and a pen's or eraser's proximity events as the stylus entering or leaving, while its
// device is there; everything else (a cursor's proximity and the tablet points after it until a
// pen comes near, and everything without a device) through `pointer`.
class StylusRoutingPoster final : public EventPoster {
 public:
  StylusRoutingPoster(std::shared_ptr<EventPoster> pointer, std::unique_ptr<VirtualStylus> stylus)
      : pointer_(std::move(pointer)), stylus_(std::move(stylus)) {}
  std::expected<void, PostError> post(const PostedEvent& event) override;

 private:
  std::shared_ptr<EventPoster> pointer_;
  std::unique_ptr<VirtualStylus> stylus_;
  StylusTool tool_ = StylusTool::Pen;
  bool cursor_ = false;
};

// The root window's size in pixels on DISPLAY, or none.
std::optional<std::pair<int, int>> x11_root_size();

}  // namespace platform::coregraphics

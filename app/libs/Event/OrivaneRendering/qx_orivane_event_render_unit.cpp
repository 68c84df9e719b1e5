/*
 * Supplies what the concrete units build on: default type lists, event numbering, modifier lookup
 * and keeping points on a screen. Numbering is process-wide, so a press begun by one unit can be
 * continued or ended by another. Each press draws a fresh number that its drags and release
 * repeat, and a drag mark beside it decides the click state of the release. The current screen, by
 * contrast, is remembered per unit and changes as points move onto other screens.
 */
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_render_unit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <typeinfo>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Keyboard/Common/qx_key_code.h"

namespace app::event_rendering {

using framework::foundation::QXLogLevel;
namespace cg = platform::coregraphics;

std::vector<std::uint8_t> QXEventRenderUnit::compatibleEventTypes() const {
  std::vector<std::uint8_t> types(255);
  // Lists the types 0 to 254 in ascending order.
  for (std::size_t i = 0; i < types.size(); ++i) types[i] = static_cast<std::uint8_t>(i);
  return types;
}

void QXEventRenderUnit::renderEvent(const std::uint8_t*) {
  if (is_disabled()) {
    log_.assertion("!self.isEnabled", std::string("RenderUnit (") + typeid(*this).name() + ") is disabled, we shouldnt get called");
  }
}

QXOrivaneEventRenderUnit::QXOrivaneEventRenderUnit(Selection selection, std::vector<std::uint8_t> types,
                                                   framework::foundation::QXLogSink sink)
    : QXEventRenderUnit(std::move(sink)), screenSelection_(std::move(selection)), types_(std::move(types)) {}

std::vector<std::uint8_t> QXOrivaneEventRenderUnit::compatibleEventTypes() const {
  // An empty list stands for the base's full range, not for no types.
  return types_.empty() ? QXEventRenderUnit::compatibleEventTypes() : types_;
}

void QXOrivaneEventRenderUnit::renderEvent(const std::uint8_t*) {
  if (!screenSelection_) log_.write(QXLogLevel::Error, "_screenSelection is nil");
}

namespace {

constexpr std::size_t kButtonCells = 32;

// Both tables are indexed by source and then button. A number of 0 means that no press is open in
// that cell.
struct SharedNumbers {
  std::atomic<std::int64_t> last{0};
  std::array<std::array<std::atomic<std::int64_t>, kButtonCells>, 2> numbers{};
  std::array<std::array<std::atomic<std::uint8_t>, kButtonCells>, 2> dragged{};
};

SharedNumbers& shared() {
  // Created on first use and shared by every unit; the fields are atomic, so no lock is taken.
  static SharedNumbers numbers;
  return numbers;
}

// Buttons from 31 up share the last cell: button 40 lands in cell 31 and stays within the array.
std::size_t cell(std::uint32_t button) { return std::min<std::size_t>(button, kButtonCells - 1); }
// Source 0 has its own table and all other sources share the second.
std::size_t table(std::uint32_t source) { return source == 0 ? 0 : 1; }

// No system counter of mouse downs exists here.
constexpr std::int64_t kSystemMouseDownCount = 0;

bool isDown(std::uint32_t t) { return t == kCGEventLeftMouseDown || t == kCGEventRightMouseDown || t == kCGEventOtherMouseDown; }
bool isUp(std::uint32_t t) { return t == kCGEventLeftMouseUp || t == kCGEventRightMouseUp || t == kCGEventOtherMouseUp; }
bool isDrag(std::uint32_t t) {
  return t == kCGEventLeftMouseDragged || t == kCGEventRightMouseDragged || t == kCGEventOtherMouseDragged;
}

}  // namespace

std::int64_t QXOrivaneEventRenderUnit::currentMouseEventNumber() {
  const auto last = shared().last.load();
  // Before the first press last is 0 and the result is 1, so an event never carries number 0.
  return last > 0 ? last : std::max<std::int64_t>(kSystemMouseDownCount, 1);
}

std::int64_t QXOrivaneEventRenderUnit::beginMouseEventNumberForSource(std::uint32_t source, std::uint32_t button) {
  auto& numbers = shared();
  auto last = numbers.last.load();
  std::int64_t next = 0;
  do {
    next = std::max(last, kSystemMouseDownCount) + 1;
  } while (!numbers.last.compare_exchange_weak(last, next));
  numbers.numbers[table(source)][cell(button)].store(next);
  return next;
}

std::int64_t QXOrivaneEventRenderUnit::mouseEventNumberForSource(std::uint32_t source, std::uint32_t button) {
  const auto value = shared().numbers[table(source)][cell(button)].load();
  return value > 0 ? value : currentMouseEventNumber();
}

std::int64_t QXOrivaneEventRenderUnit::endMouseEventNumberForSource(std::uint32_t source, std::uint32_t button) {
  // Reads and clears in one step. A second release without a press finds 0 and falls back to the
  // current number.
  const auto value = shared().numbers[table(source)][cell(button)].exchange(0);
  return value > 0 ? value : currentMouseEventNumber();
}

std::int64_t QXOrivaneEventRenderUnit::mouseEventNumberForCGEventType(std::uint32_t type, std::uint32_t source,
                                                                      std::uint32_t button) {
  // If last is 4, a left down gets 5. A right down during that press gets 6, yet the left drags
  // and the left up still get 5, and a plain move gets 6.
  if (isDown(type)) return beginMouseEventNumberForSource(source, button);
  if (isUp(type)) return endMouseEventNumberForSource(source, button);
  if (isDrag(type)) return mouseEventNumberForSource(source, button);
  return currentMouseEventNumber();
}

std::int64_t QXOrivaneEventRenderUnit::clickStateForCGEventType(std::uint32_t type, std::uint32_t source,
                                                                std::uint32_t button, std::int64_t clickCount) {
  auto& flag = shared().dragged[table(source)][cell(button)];
  if (isDown(type)) flag.store(0);
  if (isDrag(type)) flag.store(1);
  // With a click count of 1, down, drag, up give 1, 1, 0, while down, up give 1, 1. The exchange
  // also clears the mark for the next press.
  if (isUp(type) && flag.exchange(0) != 0) return 0;
  return clickCount;
}

// The cases are USB HID keyboard usages. Left and right keys give the same flag, so 225 and 229
// are both shift, and 0 means the key is no modifier.
std::uint32_t QXOrivaneEventRenderUnit::__qxModifierFlagForKeyCode(std::uint16_t usage) {
  switch (usage) {
    case 57: return keyboard::kQXCapsLockFlag;
    case 224: case 228: return keyboard::kQXControlFlag;
    case 225: case 229: return keyboard::kQXShiftFlag;
    case 226: case 230: return keyboard::kQXOptionFlag;
    case 227: case 231: return keyboard::kQXCommandFlag;
    default: return 0;
  }
}

std::uint32_t QXOrivaneEventRenderUnit::convertEventModifierKeys(const std::uint8_t* record) {
  const auto type = QXEventType(record);
  // Only key records hold a key code at byte 12; in pointer records the same bytes are part of y.
  if (type != 44 && type != 45) return 0;
  return __qxModifierFlagForKeyCode(keyboard::QXHIDUsageFromMacKeyCode(QXEventUInt16(record, 12)));
}

namespace {

bool contains(const cg::Rect& r, std::pair<double, double> p) {
  // All four edges count as inside, so a point clamped to the far edge is still on its screen.
  return p.first >= r.x && p.first <= r.x + r.width && p.second >= r.y && p.second <= r.y + r.height;
}

}  // namespace

std::vector<cg::NSScreen> QXOrivaneEventRenderUnit::screens() const {
  // A supplied function replaces the system's screen list.
  return screens_.screens ? screens_.screens() : cg::NSScreens();
}

std::optional<cg::NSScreen> QXOrivaneEventRenderUnit::__screenForLocation(std::pair<double, double> point) const {
  for (const auto& screen : screens()) {
    // On an edge shared by two screens the first in the list wins.
    if (contains(screen.bounds, point)) return screen;
  }
  return std::nullopt;
}

void QXOrivaneEventRenderUnit::__updateScreen() {
  const auto location = screens_.mouseLocation ? screens_.mouseLocation() : platform::coregraphics::main_display_pointer_location();
  currentScreen_ = __screenForLocation(location);
  if (!currentScreen_) {
    log_.write(QXLogLevel::Warn, "Current screen not found, using mainScreen");
    // This may also yield no screen, which is why constrainLocation tests again after calling
    // here.
    currentScreen_ = screens_.mainScreen ? screens_.mainScreen() : cg::NSMainScreen();
  }
}

std::pair<double, double> QXOrivaneEventRenderUnit::constrainLocation(std::pair<double, double> point) {
  if (!currentScreen_) __updateScreen();
  // With no screen known there is nothing to hold the point to, so it passes unchanged.
  if (!currentScreen_) return point;
  const auto& bounds = currentScreen_->bounds;
  if (contains(bounds, point)) return point;
  if (auto other = __screenForLocation(point)) {
    // The point has crossed to another screen, and later points are held to that one.
    currentScreen_ = std::move(other);
    return point;
  }
  // Reached only when the point is on no screen. On a screen from (0, 0) to (1440, 900), the point
  // (1500, 950) becomes (1440, 900).
  return {std::clamp(point.first, bounds.x, bounds.x + bounds.width),
          std::clamp(point.second, bounds.y, bounds.y + bounds.height)};
}

double QXClampedNormalizedCoordinate(double value) {
  // Comparisons with NaN are false, so std::clamp would hand it back unchanged. Infinities need no
  // such case and end at -1 or 1.
  if (std::isnan(value)) return 1;
  return std::clamp(value, -1.0, 1.0);
}

framework::foundation::CGPoint QXClampedNormalizedPoint(const std::uint8_t* record, std::size_t offset) {
  // The y value is the float right after x, four bytes on.
  return {QXClampedNormalizedCoordinate(QXEventFloat(record, offset)),
          QXClampedNormalizedCoordinate(QXEventFloat(record, offset + 4))};
}

}  // namespace app::event_rendering

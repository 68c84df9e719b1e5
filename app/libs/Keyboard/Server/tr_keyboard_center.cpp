/*
 * Mirrors the desktop's keyboard state into the keyboard node: a text for each key, the layout
 * type and the repeat timings. start() hooks up two triggers, a host connection that leads to
 * __updateKeymap() after a delay and a layout change that runs __updateKeyboardRuntime(). Each
 * update asks the environment for the node afresh and does nothing when there is none. The
 * callbacks hold weak references, so they fall silent once the last shared_ptr to the center is
 * gone.
 */
#include "app/libs/Keyboard/Server/tr_keyboard_center.h"

#include <cmath>

#include "app/libs/Keyboard/Common/qx_key_code.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "platform/coregraphics/hid_keys.h"
#include "sorvik_utils/utf8.h"

namespace app::keyboard {

using framework::foundation::QXLogLevel;
namespace tis = platform::textinputsources;

namespace {

std::string codePoint(char32_t c) {
  std::string out;
  sorvik_utils::utf8::append(out, c);
  return out;
}

constexpr auto kConnectDelay = std::chrono::seconds(1);

}  // namespace

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. The keys are HID usages, not Mac key codes. Usage 0 has an entry too, so a Mac key code
// that the table translates to 0 is given the text "FN".
const std::map<std::uint16_t, std::string>& TRKeyboardCenter::__specialKeyCodesToDisplayStringsMapping() {
  static const auto table = [] {
    // U+20DD in entry 73 is a combining circle and must follow the question mark it encloses.
    std::map<std::uint16_t, std::string> m{
        {0, "FN"},
        {40, codePoint(0x21A9)},
        {41, codePoint(0x238B)},
        {42, codePoint(0x232B)},
        {43, codePoint(0x21E5)},
        {44, codePoint(0x22A1)},
        {57, codePoint(0x21EA)},
        {73, "?" + codePoint(0x20DD)},
        {74, codePoint(0x2196)},
        {75, codePoint(0x21DE)},
        {76, codePoint(0x2326)},
        {77, codePoint(0x2198)},
        {78, codePoint(0x21DF)},
        {79, codePoint(0x2192)},
        {80, codePoint(0x2190)},
        {81, codePoint(0x2193)},
        {82, codePoint(0x2191)},
        {144, "\u304B\u306A"},
        {145, "\u82F1\u6570"},
        {224, codePoint(0x2303)},
        {228, codePoint(0x2303)},
        {225, codePoint(0x21E7)},
        {229, codePoint(0x21E7)},
        {226, codePoint(0x2325)},
        {230, codePoint(0x2325)},
        {227, codePoint(0x2318)},
    };
    // The circled numbers are consecutive code points: i = 0 gives usage 58 and U+2460 (1), i = 11
    // gives usage 69 and U+246B (12).
    for (std::uint16_t i = 0; i < 12; ++i) m[static_cast<std::uint16_t>(58 + i)] = codePoint(0x2460 + i);  // F1-F12
    // Continues the same run: usage 104 gets U+246C (13) and usage 111 gets U+2473 (20), the last
    // circled number of that block.
    for (std::uint16_t i = 0; i < 8; ++i) m[static_cast<std::uint16_t>(104 + i)] = codePoint(0x246C + i);  // F13-F20
    return m;
  }();
  return table;
}

bool TRKeyboardCenter::__isKeyCodeSpecial(std::uint16_t usage) {
  return __specialKeyCodesToDisplayStringsMapping().contains(usage);
}

// Takes a Mac key code, while __isKeyCodeSpecial() takes a HID usage; the ranges overlap, so
// swapping the arguments would compile and give wrong labels. 90 is excluded although it lies
// between accepted codes.
bool TRKeyboardCenter::__isKeyCodeNumPad(std::uint16_t k) {
  return k == 65 || k == 67 || k == 69 || k == 75 || k == 78 || k == 81 || (k >= 82 && k <= 89) || k == 91 ||
         k == 92;
}

// The log writer is made from environment_.sink because the parameter has been moved from by then,
// so environment_ must stay declared before log_. An empty watchLayout or notificationCenter is
// left as it is, since start() gives those cases a meaning.
TRKeyboardCenter::TRKeyboardCenter(TRKeyboardCenterEnvironment environment)
    : environment_(std::move(environment)), log_(environment_.sink) {
  if (!environment_.mainQueue) environment_.mainQueue = platform::dispatch::main_queue();
  if (!environment_.keyboard) environment_.keyboard = [] { return runtime_system::TRGlobal::globalSystem().keyboard(); };
  if (!environment_.currentLayout) environment_.currentLayout = [] { return tis::KeyboardLayout::fromX11(); };
  if (!environment_.layoutType) environment_.layoutType = [] { return tis::currentLayoutType(); };
  if (!environment_.keyRepeat) environment_.keyRepeat = [] { return tis::currentKeyRepeat(); };
}

// start() needs weak_from_this(), which is empty until a shared_ptr owns the object, so it runs
// here and not in the constructor. A center constructed directly observes nothing.
std::shared_ptr<TRKeyboardCenter> TRKeyboardCenter::make(TRKeyboardCenterEnvironment environment) {
  auto center = std::make_shared<TRKeyboardCenter>(std::move(environment));
  center->start();
  return center;
}

void TRKeyboardCenter::load() {
  // The static pointer owns the center until the process ends; without it the weak callbacks would
  // find nothing. Later calls of load() do no work.
  static const auto center = [] {
    TRKeyboardCenterEnvironment environment;
    environment.watchLayout = [](std::function<void()> changed) {
      auto queue = platform::dispatch::main_queue();
      return tis::watchLayoutChanges([queue](std::function<void()> task) { queue->post(std::move(task)); },
                                     std::move(changed));
    };
    return make(std::move(environment));
  }();
  (void)center;
}

void TRKeyboardCenter::start() {
  auto& center = environment_.notificationCenter ? *environment_.notificationCenter
                                                 : platform::foundation::NotificationCenter::defaultCenter();
  connected_ = center.addObserver(weak_from_this(), std::string(framework::networking::connectivity::QXHostDidConnectNotification),
                                  [weak = weak_from_this()](const auto&) {
                                    if (auto self = weak.lock()) self->__hostDidConnect();
                                  });
  if (environment_.watchLayout) {
    watch_ = environment_.watchLayout([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->__updateKeyboardRuntime();
    });
  }
}

void TRKeyboardCenter::__hostDidConnect() {
  // Every connection queues its own update, so two within a second lead to two updates. The weak
  // pointer lets the center go away during the wait.
  environment_.mainQueue->postAfter(kConnectDelay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->__updateKeymap();
  });
}

void TRKeyboardCenter::__updateKeyboardRuntime() {
  __updateKeyboardLayout();
  __updateKeymap();
  __updateKeyRepeatDelay();
  __updateKeyRepeatInterval();
}

void TRKeyboardCenter::__updateKeyboardLayout() {
  auto node = environment_.keyboard();
  if (!node) return;
  const auto type = environment_.layoutType();
  if (node->layout() != type) node->setLayout(type);
}

// Walks the Mac key codes and translates each to a HID usage. A special usage takes its fixed text
// whatever the flags; other usages go on to a Linux key and, with the offset added, to the X
// keycode the layout is asked for.
std::optional<runtime_system::TRKeyMapping> TRKeyboardCenter::__generateKeymappingForCurrentInputSourceWithModifier(
    std::uint64_t flags) const {
  const auto layout = environment_.currentLayout();
  if (!layout) {
    log_.write(QXLogLevel::Error, "Couldn't determine keyboard layout");
    return std::nullopt;
  }
  // Only bit 17 of the flags counts: 0x20000 >> 16 is 0x2, which passes the mask, while 0 gives no
  // Shift.
  const bool shift = ((flags >> 16) & 0xFF) & 0x2;
  runtime_system::TRKeyMapping mapping;
  const auto& toHID = QXMacToHIDTable();
  for (std::uint16_t k = 0; k < kQXKeyCodeTableSize; ++k) {
    const std::uint16_t usage = toHID[k];
    std::string text;
    if (__isKeyCodeSpecial(usage)) {
      text = __specialKeyCodesToDisplayStringsMapping().at(usage);
    } else if (const auto linuxKey = platform::coregraphics::linux_key_from_hid_usage(usage)) {
      text = layout->textForKeycode(*linuxKey + platform::coregraphics::kXKeycodeFromLinuxKeyOffset, shift);
    }
    // A key without text is left out of the mapping rather than stored as an empty string.
    if (text.empty()) continue;
    // The key is the usage in decimal, such as "40", but the pad test needs the Mac code k. If two
    // Mac codes share a usage, the later one wins.
    mapping[std::to_string(usage)] = __isKeyCodeNumPad(k) ? "Pad " + text : text;
  }
  return mapping;
}

void TRKeyboardCenter::__updateKeymap() {
  auto normal = __generateKeymappingForCurrentInputSourceWithModifier(0);
  auto shifted = __generateKeymappingForCurrentInputSourceWithModifier(kQXShiftFlag);
  // Both halves must exist before the node is touched, so a failed layout read leaves the previous
  // keymap in place.
  if (!normal || !shifted) return;
  if (auto node = environment_.keyboard()) {
    node->setKeymap(std::make_shared<runtime_system::TRRuntimeKeymap>(std::move(normal), std::move(shifted)));
  }
}

namespace {

void writeSeconds(float current, std::optional<double> seconds, const std::function<void(float)>& write) {
  if (!seconds) return;
  const auto value = static_cast<float>(*seconds);
  if (std::isnan(current) || std::isnan(value) || current != value) write(value);
}

}  // namespace

void TRKeyboardCenter::__updateKeyRepeatDelay() {
  auto node = environment_.keyboard();
  if (!node) return;
  const auto repeat = environment_.keyRepeat();
  writeSeconds(node->keyRepeatDelay(), repeat ? std::optional(repeat->delay) : std::nullopt,
               [&](float v) { node->setKeyRepeatDelay(v); });
}

void TRKeyboardCenter::__updateKeyRepeatInterval() {
  auto node = environment_.keyboard();
  if (!node) return;
  const auto repeat = environment_.keyRepeat();
  writeSeconds(node->keyRepeatInterval(), repeat ? std::optional(repeat->interval) : std::nullopt,
               [&](float v) { node->setKeyRepeatInterval(v); });
}

}  // namespace app::keyboard

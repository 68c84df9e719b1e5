// Keeps the state tree's keyboard node in step with the desktop's layout, so the tablet's keys show
// what they type: on a layout change the layout type, the keymap (per key, the text with and
// without Shift, keyed by HID usage), the repeat delay and interval, in that order; one second
// after a client connects the keymap alone; nothing at launch. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_keyboard_system.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/textinputsources/keyboard_layout.h"

namespace app::keyboard {

// What the center reads the desktop from; empty fields take DISPLAY's.
struct TRKeyboardCenterEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;  // null: the program's
  std::function<std::shared_ptr<runtime_system::TRKeyboardSystem>()> keyboard;
  std::function<std::unique_ptr<platform::textinputsources::KeyboardLayout>()> currentLayout;
  std::function<std::uint32_t()> layoutType;
  std::function<std::optional<platform::textinputsources::KeyRepeat>()> keyRepeat;
  // The center that tells of client connections (null: the default one).
  platform::foundation::NotificationCenter* notificationCenter = nullptr;
  // Starts the watch of layout changes (empty: none).
  std::function<std::unique_ptr<platform::textinputsources::LayoutWatch>(std::function<void()>)> watchLayout;
  framework::foundation::QXLogSink sink;
};

class TRKeyboardCenter : public std::enable_shared_from_this<TRKeyboardCenter> {
 public:
  // The process's center over DISPLAY and the application's state tree; made once.
  static void load();

  static std::shared_ptr<TRKeyboardCenter> make(TRKeyboardCenterEnvironment environment);

  void __hostDidConnect();
  void __updateKeyboardRuntime();
  void __updateKeyboardLayout();
  void __updateKeymap();
  void __updateKeyRepeatDelay();
  void __updateKeyRepeatInterval();

  // Mac key code → text, keyed by HID usage in decimal; none when there is no layout.
  std::optional<runtime_system::TRKeyMapping> __generateKeymappingForCurrentInputSourceWithModifier(std::uint64_t flags) const;

  static bool __isKeyCodeNumPad(std::uint16_t macKeyCode);
  static bool __isKeyCodeSpecial(std::uint16_t usage);
  static const std::map<std::uint16_t, std::string>& __specialKeyCodesToDisplayStringsMapping();

  explicit TRKeyboardCenter(TRKeyboardCenterEnvironment environment);

 private:
  void start();

  TRKeyboardCenterEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  platform::foundation::NotificationRegistration connected_;
  std::unique_ptr<platform::textinputsources::LayoutWatch> watch_;
};

}  // namespace app::keyboard

// Keyboard/Common: the two fixed tables between Mac virtual key codes and HID keyboard usages
// (page 7), and the modifier-flag bits every key poster stamps. The tables are not inverses of
// each other on purpose (right-hand modifiers read as left-hand codes, F13-F15 share codes); the
// landed engine key map is a different table and stays apart from these.
#pragma once

#include <array>
#include <cstdint>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/coregraphics/event_fields.h"

namespace app::keyboard {

inline constexpr std::uint16_t QXInvalidKeyCode = 0xFFFF;
inline constexpr std::size_t kQXKeyCodeTableSize = 257;

// Event-flag bits of the modifiers (platform/coregraphics/event_fields.h).
inline constexpr std::uint32_t kQXCapsLockFlag = platform::coregraphics::kFlagCapsLock;
inline constexpr std::uint32_t kQXShiftFlag = platform::coregraphics::kFlagShift;
inline constexpr std::uint32_t kQXControlFlag = platform::coregraphics::kFlagControl;
inline constexpr std::uint32_t kQXOptionFlag = platform::coregraphics::kFlagOption;
inline constexpr std::uint32_t kQXCommandFlag = platform::coregraphics::kFlagCommand;

// The raw tables, indexed by Mac key code and by HID usage; 0 where nothing is listed.
const std::array<std::uint8_t, kQXKeyCodeTableSize>& QXMacToHIDTable();
const std::array<std::uint8_t, kQXKeyCodeTableSize>& QXHIDToMacTable();

// Codes of 257 and above come back unchanged, with "Unexpected keycode '%i' larger than %i" (Warn)
// unless they are QXInvalidKeyCode. An empty sink logs to the engine's log.
std::uint16_t QXHIDUsageFromMacKeyCode(std::uint16_t code, const framework::foundation::QXLogSink& sink = {});
std::uint16_t QXMacKeyCodeFromHIDUsage(std::uint16_t usage, const framework::foundation::QXLogSink& sink = {});

}  // namespace app::keyboard

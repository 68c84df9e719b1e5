// The numbers events carry, in one place for the posting classes and the render units: the
// CoreGraphics event field numbers of mouse and tablet events, the mouse subtypes, and the
// modifier flags as event-flag bits. Header only, no dependencies.
#pragma once

#include <cstdint>

namespace platform::coregraphics {

namespace cgfield {
inline constexpr std::uint32_t MouseEventNumber = 0, ClickState = 1, Pressure = 2, DeltaX = 4, DeltaY = 5,
                               Subtype = 7, TabletPointX = 15, TabletPointY = 16, TabletPointZ = 17,
                               TabletPointButtons = 18, TabletPointPressure = 19, TiltX = 20, TiltY = 21,
                               Rotation = 22, VendorID = 28, TabletID = 29, SystemTabletID = 32,
                               PointerSerial = 34, UniqueID = 35, CapabilityMask = 36, PointerType = 37,
                               EnterProximity = 38, SourceState = 45;
}  // namespace cgfield

// Mouse event subtypes (field 7).
inline constexpr double kCGSubtypeDefault = 0, kCGSubtypeTabletPoint = 1, kCGSubtypeTabletProximity = 2;

// Modifier flags as the event-flag bits.
inline constexpr std::uint32_t kFlagCapsLock = 0x10000;
inline constexpr std::uint32_t kFlagShift = 0x20000;
inline constexpr std::uint32_t kFlagControl = 0x40000;
inline constexpr std::uint32_t kFlagOption = 0x80000;
inline constexpr std::uint32_t kFlagCommand = 0x100000;

}  // namespace platform::coregraphics

/*
 * Builds the palette's colours from hexadecimal texts and picks a toolbar colour to suit a given
 * QPalette. The fixed colours are parsed again on each call by one helper, which dereferences the
 * result unchecked, so a text added here must be exactly six hexadecimal digits. The red without
 * an argument asks the framework for the edition and leaves the choice to its overload.
 */
#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"

#include <string_view>

#include "app/libs/InterfaceHelpers/qx_hex_colors.h"
#include "framework/Foundation/qx_identity.h"

namespace app::interface_helpers {
namespace {

// The palette's texts are all well formed.
QColor hex(std::string_view text) { return *colorWithHexString(text); }

}  // namespace

QColor QXAppearanceMac::defaultRedColor() { return defaultRedColor(framework::foundation::TessaronDrennor()); }
QColor QXAppearanceMac::defaultRedColor(bool drawingEdition) { return hex(drawingEdition ? "EB0050" : "EB0048"); }
QColor QXAppearanceMac::defaultGrayColor() { return hex("353331"); }
QColor QXAppearanceMac::defaultDarkGrayColor() { return hex("282624"); }
QColor QXAppearanceMac::boardingDarkColor() { return hex("353330"); }
QColor QXAppearanceMac::vexaGrayColor() { return hex("7F7F7F"); }

QColor QXAppearanceMac::activeToolbarColor(const QPalette& palette) {
  // Darkness is relative, not a threshold: a window of grey 30 under text of grey 240 is dark, and
  // equal lightness counts as light.
  const bool dark = palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
  return dark ? palette.color(QPalette::Window) : QColor::fromRgbF(0.86f, 0.86f, 0.86f, 1.0f);
}

}  // namespace app::interface_helpers

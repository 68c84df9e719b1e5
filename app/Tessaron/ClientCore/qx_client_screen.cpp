/*
 * Keeps a display override in memory, mirrors it to user defaults on each change, and answers
 * questions about the screen from it or from the real one. Each setter stores its value and then
 * rewrites the defaults, and a restore goes back through those same setters. Size, scale, refresh
 * rate and physical size each ask hasOverride first. A new override starts with the zero size, so
 * a stored one counts only once restoreFromDefaults has run.
 */
#include "app/Tessaron/ClientCore/qx_client_screen.h"

#include "framework/Foundation/qx_geometry.h"
#include <fmt/format.h>

#include "app/libs/ScreenManagerUI/qx_screen_log.h"

namespace app::client_core {
namespace {

using app::screen_manager_ui::QXLogLevel;
using app::screen_manager_ui::screenLog;

using framework::foundation::QXSizeFromString;
using framework::foundation::QXStringFromSize;

// The switch's own key is left out, so clearing an override does not turn overrides off.
constexpr std::string_view kOverrideKeys[] = {QXClientScreenOverrideSizeKey, QXClientScreenOverrideScaleKey,
                                              QXClientScreenOverrideRefreshKey, QXClientScreenOverridePhysicalSizeKey};

}  // namespace

QXClientScreenOverride& QXClientScreenOverride::sharedOverride() {
  static QXClientScreenOverride instance(platform::foundation::standardUserDefaults());
  return instance;
}

QXClientScreenOverride::QXClientScreenOverride(std::shared_ptr<platform::foundation::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

bool QXClientScreenOverride::overridesEnabled() const { return defaults_->boolForKey(QXClientScreenOverrideEnabledKey); }

// The switch is read from the defaults on each call, while the size comes from memory: turning the
// switch on brings an already set size into force without a setter.
bool QXClientScreenOverride::hasOverride() const { return overridesEnabled() && size_ != CGSize{}; }

void QXClientScreenOverride::setOverride(CGSize size) { setOverride(size, 1.0, 60.0, {}); }

// Each setter writes the defaults, so between the calls the stored set mixes new values with old
// ones; it is consistent only after the last.
void QXClientScreenOverride::setOverride(CGSize size, double scale, double refresh, CGSize physicalSize) {
  setSize(size);
  setScale(scale);
  setRefresh(refresh);
  setPhysicalSize(physicalSize);
}

void QXClientScreenOverride::reset() {
  // The zero size removes the stored keys, and the two setters below find it still zero and write
  // nothing. The physical size left in memory is stored again by the next setSize with a non-zero
  // size.
  setSize({});
  setScale(1.0);
  setRefresh(60.0);
}

void QXClientScreenOverride::setSize(CGSize size) {
  size_ = size;
  updateDefaults();
}

void QXClientScreenOverride::setScale(double scale) {
  scale_ = scale;
  updateDefaults();
}

void QXClientScreenOverride::setRefresh(double refresh) {
  refresh_ = refresh;
  updateDefaults();
}

void QXClientScreenOverride::setPhysicalSize(CGSize physicalSize) {
  physicalSize_ = physicalSize;
  updateDefaults();
}

void QXClientScreenOverride::updateDefaults() {
  // The zero size stands for no override, so setScale(2.0) before any size changes memory alone
  // and leaves nothing half stored.
  if (size_ == CGSize{}) {
    for (const std::string_view key : kOverrideKeys) defaults_->removeObjectForKey(key);
    return;
  }
  defaults_->setObject(platform::foundation::PlistValue(QXStringFromSize(size_)), QXClientScreenOverrideSizeKey);
  defaults_->setDouble(scale_, QXClientScreenOverrideScaleKey);
  defaults_->setDouble(refresh_, QXClientScreenOverrideRefreshKey);
  defaults_->setObject(platform::foundation::PlistValue(QXStringFromSize(physicalSize_)),
                       QXClientScreenOverridePhysicalSizeKey);
}

void QXClientScreenOverride::restoreFromDefaults() {
  // A missing key is the ordinary state of having no override, so it returns without a log line.
  // The physical size is not required and falls back to zero.
  if (!defaults_->objectForKey(QXClientScreenOverrideSizeKey) || !defaults_->objectForKey(QXClientScreenOverrideScaleKey) ||
      !defaults_->objectForKey(QXClientScreenOverrideRefreshKey)) {
    return;
  }
  // A size that is no text reads as the zero size, which is refused below.
  const CGSize size = QXSizeFromString(defaults_->stringForKey(QXClientScreenOverrideSizeKey).value_or(""));
  const auto scale = static_cast<float>(defaults_->doubleForKey(QXClientScreenOverrideScaleKey));
  const auto refresh = static_cast<float>(defaults_->doubleForKey(QXClientScreenOverrideRefreshKey));
  // The comparisons are negated so that NaN, which fails every comparison, is refused too. A
  // refresh of 9.5 is refused, 10 is taken.
  if (size == CGSize{} || !(scale >= 1.0F) || !(refresh >= 10.0F)) {
    screenLog(QXLogLevel::Error, "Invalid stored display override");
    return;
  }
  screenLog(QXLogLevel::Info, fmt::format("Restoring {:f} x {:f} @ {:f} @ {:f} Hz", size.width, size.height, scale,
        refresh));
  const auto physicalText = defaults_->stringForKey(QXClientScreenOverridePhysicalSizeKey);
  setOverride(size, scale, refresh, physicalText ? QXSizeFromString(*physicalText) : CGSize{});
}

QXClientScreen QXClientScreen::mainScreen() {
  return QXClientScreen(platform::coregraphics::NSMainScreen(), QXClientScreenOverride::sharedOverride());
}

QXClientScreen::QXClientScreen(std::optional<platform::coregraphics::NSScreen> sourceScreen,
                               QXClientScreenOverride& screenOverride)
    : sourceScreen_(std::move(sourceScreen)), override_(&screenOverride) {}

CGSize QXClientScreen::size() const {
  // Read before the check so that the line for no override can show it: with 1024 x 768 set and
  // the switch off, that size is logged but the real frame is returned.
  const CGSize stored = override_->size();
  if (override_->hasOverride()) {
    screenLog(QXLogLevel::Info, fmt::format("*** Screen override active, set to {:f} x {:f}", stored.width,
          stored.height));
    return stored;
  }
  screenLog(QXLogLevel::Info, fmt::format("*** No override set: {:f} x {:f}", stored.width, stored.height));
  if (!sourceScreen_) return {};
  return {sourceScreen_->frame.width, sourceScreen_->frame.height};
}

double QXClientScreen::scale() const {
  if (override_->hasOverride()) {
    screenLog(QXLogLevel::Info, fmt::format("*** Screen override active, set scale to {:f}", override_->scale()));
    return override_->scale();
  }
  return sourceScreen_ ? sourceScreen_->backingScaleFactor : 1.0;
}

double QXClientScreen::refreshRate() const {
  if (override_->hasOverride()) {
    screenLog(QXLogLevel::Info, fmt::format("*** Screen override active, set refresh to {:f}", override_->refresh()));
    return override_->refresh();
  }
  // A fixed rate, whatever the source screen is.
  return 60.0;
}

CGSize QXClientScreen::physicalSize() const {
  if (override_->hasOverride()) {
    const CGSize mm = override_->physicalSize();
    screenLog(QXLogLevel::Info, fmt::format("*** Screen override active, set physical size to {:f}mm x {:f}mm",
          mm.width, mm.height));
    return mm;
  }
  // Without a source screen this is zero by zero, and the line below is still logged.
  const auto mm = sourceScreen_ ? sourceScreen_->sizeMillimetres : std::pair{0.0, 0.0};
  screenLog(QXLogLevel::Info, fmt::format("Using {:f}mm x {:f}mm from CGDisplayScreenSize() for physicalSize", mm.first,
        mm.second));
  return {mm.first, mm.second};
}

}  // namespace app::client_core

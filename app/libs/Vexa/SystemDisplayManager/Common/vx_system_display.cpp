/*
 * Holds the system-independent half of the display layer. A display snapshot fetches its modes
 * through the manager it carries, and picks the best one by scoring each against a wanted size and
 * pixel density. The base batch processor builds its compound operations from virtual primitives
 * that a subclass supplies, so a subclass need only override those. The facade guards just the
 * pointer to its inner manager, not the calls it forwards.
 */
#include "app/libs/Vexa/SystemDisplayManager/Common/vx_system_display.h"

#include <fmt/format.h>

#include <cmath>

#include "framework/Foundation/qx_geometry.h"
#include "framework/Foundation/qx_log_sink.h"

namespace app::vexa {

using framework::foundation::QXLogLevel;
using framework::foundation::QXLogWriter;

bool sameDisplayID(const VXDisplayID& a, const VXDisplayID& b) {
  // With a null on either side this compares pointers, so two nulls are the same and a null never
  // equals a real identifier.
  if (!a || !b) return a == b;
  return a->isEqual(*b);
}

std::vector<VXDisplayMode> VXSystemDisplay::availableModes() const {
  // The first call fixes the list for this object's lifetime, even when it is empty, so later
  // changes show up only in a newly listed display.
  std::call_once(modesOnce_, [&] {
    if (fields_.manager) modes_ = fields_.manager->displayModesForDisplayID(fields_.identifier);
  });
  return modes_;
}

VXDisplayMode VXSystemDisplay::currentMode() const {
  std::call_once(currentOnce_, [&] {
    if (fields_.manager) current_ = fields_.manager->currentDisplayModeForDisplayID(fields_.identifier);
  });
  return current_;
}

VXDisplayRotation VXSystemDisplay::rotation() const {
  return fields_.manager ? fields_.manager->rotationOfDisplay(fields_.identifier) : VXDisplayRotation0;
}

std::string VXSystemDisplay::description() const {
  return fmt::format("<VXSystemDisplay {} name={} id={} isMain={}>", static_cast<const void*>(this),
                     fields_.name.value_or("(null)"), fields_.identifier ? fields_.identifier->description() : "(null)",
                     fields_.main ? "YES" : "NO");
}

// An exact size scores 10000; otherwise the straight-line distance between the sizes plus 1 is
// taken off. For a wanted 1920x1080, a 1680x1050 mode differs by 240 and 30, a distance of about
// 241.9, and scores 9757. Matching density adds 200 and a rate of exactly 60 adds 100, so that
// mode can reach 10057 and beat an exact size that earns no bonus.
int VXSystemDisplay::fitScoreForMode(const VXSystemDisplayModeProtocol& mode, const ScreenConfig& config) {
  const CGSize resolution = mode.resolution();
  int score = 10000;
  if (!(config.resolution == resolution)) {
    const CGSize d = framework::foundation::QXDiffSizes(config.resolution, resolution);
    score = static_cast<int>(std::trunc(10000.0 - std::sqrt(d.width * d.width + d.height * d.height) - 1.0));
  }
  if (config.isRetina == mode.isHiDPI()) score += 200;
  if (mode.refreshRate() == 60.0) {
    score += 100;
  } else if (mode.refreshRate() > 60.0) {
    score += 50;
  }
  return score;
}

VXDisplayMode VXSystemDisplay::bestDisplayModeForScreenConfig(const ScreenConfig& config) const {
  const QXLogWriter log;
  VXDisplayMode best;
  int bestScore = 0;
  for (const auto& mode : availableModes()) {
    const int score = fitScoreForMode(*mode, config);
    log.write(QXLogLevel::Info, fmt::format("fit:{} {} ", score, mode->description()));
    // The strict comparison keeps the earlier mode on a tie, and starting from 0 rules out far-off
    // sizes: a distance of 9999 without a bonus scores 0.
    if (score > bestScore) {
      bestScore = score;
      best = mode;
    }
  }
  return best;
}

bool VXSystemDisplayManagerBaseBatchProcessor::mirrorDisplays(const std::vector<VXDisplayID>&, const VXDisplayID&) {
  QXLogWriter().assertion("false", "Subclass must implement");
  return false;
}

bool VXSystemDisplayManagerBaseBatchProcessor::setMode(const VXDisplayMode&, const VXDisplayID&) {
  QXLogWriter().assertion("false", "Subclass must implement");
  return false;
}

bool VXSystemDisplayManagerBaseBatchProcessor::setPosition(CGPoint, const VXDisplayID&) {
  QXLogWriter().assertion("false", "Subclass must implement");
  return false;
}

CGPoint VXSystemDisplayManagerBaseBatchProcessor::positionForAlignment(std::uint64_t, const VXDisplayID&) { return {}; }

bool VXSystemDisplayManagerBaseBatchProcessor::mirrorAllScreensWithPrimaryID(const VXDisplayID& primary) {
  std::vector<VXDisplayID> others;
  // If the displays cannot be listed, the list stays empty and mirrorDisplays is still called with
  // it.
  if (auto displays = manager_ ? manager_->availableDisplays() : std::nullopt) {
    for (const auto& d : *displays) {
      if (!sameDisplayID(d->identifier(), primary)) others.push_back(d->identifier());
    }
  }
  return mirrorDisplays(others, primary);
}

bool VXSystemDisplayManagerBaseBatchProcessor::setAlignment(std::uint64_t alignment, const VXDisplayID& display) {
  return setPosition(positionForAlignment(alignment, display), display);
}

// Tests the bits in table order, so 10 (2 + 8) gives "added, mode change". Bits outside the table
// are dropped, and 0 gives an empty string.
std::string descriptionForChange(std::uint64_t change) {
  static constexpr std::pair<std::uint64_t, const char*> kWords[] = {
      {VXDisplayChangeAdded, "added"},
      {VXDisplayChangeRemoved, "removed"},
      {VXDisplayChangeMode, "mode change"},
      {VXDisplayChangeMirror, "mirror change"},
      {VXDisplayChangeArrangement, "arrangement change"},
  };
  std::string out;
  for (const auto& [bit, word] : kWords) {
    if ((change & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

VXSystemDisplayManager::VXSystemDisplayManager(std::shared_ptr<VXSystemDisplayManagerProtocol> innerManager)
    : innerManager_(std::move(innerManager)) {}

// Returns a copy of the pointer, so a forwarded call runs without the lock and its manager stays
// alive even if setInnerManager replaces it meanwhile.
std::shared_ptr<VXSystemDisplayManagerProtocol> VXSystemDisplayManager::innerManager() const {
  std::lock_guard lock(lock_);
  return innerManager_;
}

// Only the pointer changes: observers added earlier stay with the previous manager. The forwarding
// calls dereference it without a test, so it must not be null when they run.
void VXSystemDisplayManager::setInnerManager(std::shared_ptr<VXSystemDisplayManagerProtocol> inner) {
  std::lock_guard lock(lock_);
  innerManager_ = std::move(inner);
}

VXSystemDisplayPtr VXSystemDisplayManager::vexaDisplay() {
  // 1297 is not the product display's vendor (0xEEEF); kept as the layer has it.
  if (auto displays = availableDisplays()) {
    for (const auto& d : *displays) {
      if (d->vendorID() == 1297) return d;
    }
  }
  return nullptr;
}

}  // namespace app::vexa

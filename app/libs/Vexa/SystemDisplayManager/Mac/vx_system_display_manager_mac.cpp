/*
 * Implements the display manager over a display list service and a reconfiguration manager. Each
 * query reads the online ids, derives the mirror relations from them and builds fresh display
 * snapshots that hold a strong reference back to the manager. Changes run as transactions on the
 * same display list: batchChanges opens one, lets the caller's block queue changes through a
 * processor, then completes or cancels it. Reports travel the other way, through one item per
 * added observer that translates system flags into change bits. Identifiers cross this layer as
 * shared objects and are reduced to a 32-bit inner id, where 0 stands for none.
 */
#include "app/libs/Vexa/SystemDisplayManager/Mac/vx_system_display_manager_mac.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "app/libs/Vexa/VirtualDisplay/vx_virtual_display_registry.h"
#include "framework/Foundation/qx_geometry.h"
#include "platform/coregraphics/display_reconfiguration.h"

namespace app::vexa {

namespace cg = platform::coregraphics;
using framework::foundation::QXLogLevel;

namespace {

// Screens past this count are left out of the online list, so looking them up by id fails as not
// online.
constexpr std::size_t kMaxDisplays = 32;

// A null identifier or one of another implementation gives 0, because the cast yields null for
// both. Callers can therefore pass identifiers on without testing them first.
std::uint32_t innerIDOf(const VXDisplayID& identifier) {
  const auto* mac = dynamic_cast<const VXSystemDisplayIDMac*>(identifier.get());
  return mac ? mac->innerID() : 0;
}

}  // namespace

// Defined here rather than beside the other members because it needs the concrete identifier type,
// which the common part does not know.
std::uint32_t VXSystemDisplay::cgDisplayID() const { return innerIDOf(identifier()); }

std::shared_ptr<const VXSystemDisplayIDMac> VXSystemDisplayIDMac::displayIDWithInnerID(std::uint32_t innerID) {
  return std::make_shared<const VXSystemDisplayIDMac>(innerID);
}

// Compares by inner id, not by address, since a new identifier object is made for every snapshot.
// An identifier of another type is unequal.
bool VXSystemDisplayIDMac::isEqual(const VXDisplayIDProtocol& other) const {
  const auto* mac = dynamic_cast<const VXSystemDisplayIDMac*>(&other);
  return mac && mac->innerID_ == innerID_;
}

std::string VXSystemDisplayIDMac::description() const {
  return fmt::format("<VXSystemDisplayIDMac {} id={}>", static_cast<const void*>(this), innerID_);
}

std::shared_ptr<const VXDisplayModeMac> VXDisplayModeMac::macModeWithCGDisplayMode(cg::ModeInfo mode) {
  return std::make_shared<const VXDisplayModeMac>(std::move(mode));
}

std::string VXDisplayModeMac::description() const {
  return fmt::format("<VXDisplayModeMac {} resolution={} retina={} refreshRate={}>", static_cast<const void*>(this),
                     framework::foundation::QXStringFromSize(resolution()), isHiDPI() ? "YES" : "NO", refreshRate());
}

// Several system flags can fold into one bit: moved and desktop shape changed together still give
// only VXDisplayChangeArrangement (32). Flags without a counterpart are dropped, so the result can
// be 0.
std::uint64_t changeForCGDisplayChangeSummaryFlags(std::uint32_t flags) {
  std::uint64_t change = 0;
  if (flags & cg::kDisplayAddFlag) change |= VXDisplayChangeAdded;
  if (flags & cg::kDisplayRemoveFlag) change |= VXDisplayChangeRemoved;
  if (flags & cg::kDisplaySetModeFlag) change |= VXDisplayChangeMode;
  if (flags & (cg::kDisplayMirrorFlag | cg::kDisplayUnMirrorFlag)) change |= VXDisplayChangeMirror;
  if (flags & (cg::kDisplayMovedFlag | cg::kDisplayDesktopShapeChangedFlag)) change |= VXDisplayChangeArrangement;
  return change;
}

std::shared_ptr<VXSystemDisplayManagerObserverItemMac> VXSystemDisplayManagerObserverItemMac::observerItemWithObserver(
    const std::shared_ptr<VXSystemDisplayManagerObserver>& observer) {
  auto item = std::make_shared<VXSystemDisplayManagerObserverItemMac>();
  item->observer_ = observer;
  // The raw address is kept beside the weak reference so that removeObserver can still find the
  // item once the observer is gone.
  item->identity_ = observer.get();
  return item;
}

void VXSystemDisplayManagerObserverItemMac::displayConfigurationChanged(std::uint32_t flags, std::uint32_t display) {
  const std::uint64_t change = changeForCGDisplayChangeSummaryFlags(flags);
  // Reports that carry none of the translated flags stop here, so observers are not called with an
  // empty change.
  if (change == 0) return;
  // Locking keeps the observer alive for the length of the call; one that has already been
  // destroyed is skipped.
  if (auto o = observer_.lock()) o->displayConfigurationChanged(change, VXSystemDisplayIDMac::displayIDWithInnerID(display));
}

std::shared_ptr<VXSystemDisplayManagerMac> VXSystemDisplayManagerMac::make(VXSystemDisplayManagerMacServices services) {
  return std::make_shared<VXSystemDisplayManagerMac>(std::move(services));
}

VXSystemDisplayManagerMac::VXSystemDisplayManagerMac(VXSystemDisplayManagerMacServices services)
    : services_(std::move(services)), log_(services_.log) {
  // Missing services are filled in here, so the methods below use the display list and the id
  // callback without null tests. This is what lets make({}) produce a manager for the real system.
  if (!services_.displays) services_.displays = cg::system_display_list();
  if (!services_.vexaDisplayID) {
    services_.vexaDisplayID = [] {
      auto current = VXVirtualDisplayRegistry::shared().currentDisplay();
      return current ? current->displayID() : 0u;
    };
  }
}

VXSystemDisplayManagerMac::~VXSystemDisplayManagerMac() {
  std::lock_guard lock(lock_);
  // Observers that were never removed still have items registered with the reconfiguration
  // manager, which must not go on reporting for this object.
  for (const auto& item : observers_) reconfig().removeObserver(item.get());
}

framework::foundation::QXCGDisplayReconfigManager& VXSystemDisplayManagerMac::reconfig() const {
  return services_.reconfigManager ? *services_.reconfigManager
                                   : framework::foundation::QXCGDisplayReconfigManager::sharedManager();
}

// None means the display connection has failed, while an empty vector means it works but no screen
// has an id. Callers pass this difference on.
std::optional<std::vector<std::uint32_t>> VXSystemDisplayManagerMac::onlineDisplays() {
  if (services_.displays->connection_error()) {
    log_.write(QXLogLevel::Error, "CGGetOnlineDisplayList() failed to get display count");
    return std::nullopt;
  }
  std::vector<std::uint32_t> ids;
  for (const auto& screen : services_.displays->screens()) {
    if (screen.id && ids.size() < kMaxDisplays) ids.push_back(*screen.id);
  }
  return ids;
}

// Maps each mirrored display to the displays that copy it, in online order: if 2 and 3 mirror 1,
// the entry for 1 is {2, 3}. The result always has a value, which is why callers dereference it
// unchecked.
std::optional<VXSystemDisplayManagerMac::MirrorLookup> VXSystemDisplayManagerMac::mirrorLookup(
    const std::vector<std::uint32_t>& online) {
  MirrorLookup lookup;
  for (const std::uint32_t id : online) {
    if (const cg::DisplayId parent = services_.displays->mirrors_display(id)) lookup[parent].push_back(id);
  }
  return lookup;
}

// Builds one snapshot from lists the caller has already read, so listing all displays computes the
// online ids and the mirror map once. Both must come from the same reading, or parents and
// children may disagree.
VXSystemDisplayPtr VXSystemDisplayManagerMac::displayWithID(std::uint32_t id, const std::vector<std::uint32_t>& online,
                                                            const MirrorLookup& lookup) {
  if (std::find(online.begin(), online.end(), id) == online.end()) {
    log_.write(QXLogLevel::Error, fmt::format("Display ID {} is not online", id));
    return nullptr;
  }
  cg::DisplayList& list = *services_.displays;
  VXSystemDisplay::Fields f;
  f.identifier = VXSystemDisplayIDMac::displayIDWithInnerID(id);
  // Needs this manager to be owned by a shared_ptr, as make arranges. The snapshot then keeps the
  // manager alive for its later mode and rotation queries.
  f.manager = shared_from_this();
  for (const auto& screen : list.screens()) {
    if (screen.id == id && !screen.localized_name.empty()) f.name = screen.localized_name;
  }
  const cg::Rect b = list.bounds(id);
  f.bounds = {{b.x, b.y}, {b.width, b.height}};
  f.main = list.main_display_id() == id;
  f.vendorID = list.vendor_number(id);
  if (const cg::DisplayId parent = list.mirrors_display(id)) f.mirrorParentID = VXSystemDisplayIDMac::displayIDWithInnerID(parent);
  // A display that nobody mirrors keeps mirrorChildIDs absent rather than empty.
  if (auto it = lookup.find(id); it != lookup.end()) {
    f.mirrorChildIDs.emplace();
    for (const std::uint32_t child : it->second) f.mirrorChildIDs->push_back(VXSystemDisplayIDMac::displayIDWithInnerID(child));
  }
  return std::make_shared<VXSystemDisplay>(std::move(f));
}

std::optional<std::vector<VXSystemDisplayPtr>> VXSystemDisplayManagerMac::availableDisplays() {
  const auto online = onlineDisplays();
  if (!online) return std::nullopt;
  const auto lookup = mirrorLookup(*online);
  std::vector<VXSystemDisplayPtr> out;
  for (const std::uint32_t id : *online) {
    if (auto d = displayWithID(id, *online, *lookup)) out.push_back(std::move(d));
  }
  return out;
}

// Reads the online state anew on every call. A null or foreign identifier is looked up as 0, and
// an id that is not online logs an Error line and gives null.
VXSystemDisplayPtr VXSystemDisplayManagerMac::displayWithID(const VXDisplayID& identifier) {
  const auto online = onlineDisplays();
  if (!online) return nullptr;
  return displayWithID(innerIDOf(identifier), *online, *mirrorLookup(*online));
}

VXSystemDisplayPtr VXSystemDisplayManagerMac::tessaVirtualDisplay() {
  const std::uint32_t id = services_.vexaDisplayID();
  // An id of 0 means there is no virtual display at present, so the listing is skipped.
  if (id == 0) return nullptr;
  if (auto displays = availableDisplays()) {
    for (const auto& d : *displays) {
      // The id alone is not enough: the display must also be in the current online list, otherwise
      // the answer is null.
      if (innerIDOf(d->identifier()) == id) return d;
    }
  }
  return nullptr;
}

std::vector<VXDisplayMode> VXSystemDisplayManagerMac::displayModesForDisplayID(const VXDisplayID& identifier) {
  std::vector<VXDisplayMode> out;
  if (auto modes = services_.displays->all_modes(innerIDOf(identifier))) {
    for (auto& m : *modes) out.push_back(VXDisplayModeMac::macModeWithCGDisplayMode(std::move(m)));
  }
  return out;
}

VXDisplayMode VXSystemDisplayManagerMac::currentDisplayModeForDisplayID(const VXDisplayID& identifier) {
  auto mode = services_.displays->current_mode(innerIDOf(identifier));
  return mode ? VXDisplayModeMac::macModeWithCGDisplayMode(std::move(*mode)) : nullptr;
}

// Adding the same observer twice makes two items, and each removeObserver call takes away one of
// them.
void VXSystemDisplayManagerMac::addObserver(const std::shared_ptr<VXSystemDisplayManagerObserver>& observer) {
  auto item = VXSystemDisplayManagerObserverItemMac::observerItemWithObserver(observer);
  {
    std::lock_guard lock(lock_);
    observers_.push_back(item);
  }
  // Called after lock_ is released, so nothing the reconfiguration manager does during
  // registration can block on a lock held here.
  reconfig().addObserver(item);
}

void VXSystemDisplayManagerMac::removeObserver(const VXSystemDisplayManagerObserver* observer) {
  std::shared_ptr<VXSystemDisplayManagerObserverItemMac> item;
  {
    std::lock_guard lock(lock_);
    auto it = std::find_if(observers_.begin(), observers_.end(), [&](const auto& i) { return i->identity() == observer; });
    if (it == observers_.end()) return;
    // This copy keeps the item alive after the erase, since its address is still needed to
    // unregister it outside the lock.
    item = *it;
    observers_.erase(it);
  }
  reconfig().removeObserver(item.get());
}

std::size_t VXSystemDisplayManagerMac::observerCount() const {
  std::lock_guard lock(lock_);
  return observers_.size();
}

// Runs begin, the block, then complete or cancel. The processor lives only for this call, so the
// block must not keep a reference to it. When begin fails the block is not run and nothing is
// cancelled.
bool VXSystemDisplayManagerMac::batchChanges(const VXBatchBlock& block, std::optional<VXDisplayManagerError>* error) {
  VXSystemDisplayManagerMacBatchProcessor processor(shared_from_this(), services_.displays, services_.log);
  bool done = false;
  if (processor.begin()) {
    if (block(processor)) {
      done = processor.complete();
    } else {
      processor.cancel();
    }
  }
  // Written on success as well, which overwrites whatever an earlier batch left in the caller's
  // variable.
  if (error) *error = processor.lastError();
  return done;
}

// Only exact quarter turns are recognised; any other angle is reported as VXDisplayRotation0.
VXDisplayRotation VXSystemDisplayManagerMac::rotationOfDisplay(const VXDisplayID& identifier) {
  const double degrees = services_.displays->rotation(innerIDOf(identifier));
  if (degrees == 90.0) return VXDisplayRotation90;
  if (degrees == 180.0) return VXDisplayRotation180;
  if (degrees == 270.0) return VXDisplayRotation270;
  return VXDisplayRotation0;
}

std::uint32_t VXSystemDisplayManagerMac::rotationProbeOption(VXDisplayRotation angle) {
  switch (angle) {
    case VXDisplayRotation90: return 0x00300400;
    case VXDisplayRotation180: return 0x00600400;
    case VXDisplayRotation270: return 0x00500400;
    default: return 0x00000400;
  }
}

// Finds the registry entry that describes the same monitor, comparing vendor, product and serial
// numbers. The first match wins, so registry order decides between entries that fit equally well.
// A result of 0 means no match.
std::uint32_t VXSystemDisplayManagerMac::IOServicePortFromCGDisplayID(
    std::uint32_t displayID, cg::DisplayList& list, const std::vector<platform::iokit::DisplayRegistryEntry>& registry) {
  // Widened to signed 64 bits so that a large unsigned 32-bit number keeps its value and cannot
  // equal a negative registry entry.
  const auto vendor = static_cast<std::int64_t>(list.vendor_number(displayID));
  const auto product = static_cast<std::int64_t>(list.model_number(displayID));
  const auto serial = static_cast<std::int64_t>(list.serial_number(displayID));
  for (const auto& entry : registry) {
    // An entry without a vendor or product number cannot be identified and is passed over.
    if (!entry.vendorID || !entry.productID || *entry.vendorID != vendor || *entry.productID != product) continue;
    // An absent or negative serial matches any display.
    if (entry.serialNumber && *entry.serialNumber >= 0 && *entry.serialNumber != serial) continue;
    return entry.service;
  }
  return 0;
}

void VXSystemDisplayManagerMac::rotateDisplay(const VXDisplayID& identifier, VXDisplayRotation angle) {
  cg::DisplayList& list = *services_.displays;
  const std::uint32_t service =
      IOServicePortFromCGDisplayID(innerIDOf(identifier), list, platform::iokit::display_registry(list));
  if (service == 0) {
    log_.write(QXLogLevel::Error, "Failed to get IOService for display rotation");
    return;
  }
  // The frame buffer's transform request: on X11 the CRTC's rotation, set as one transaction.
  static constexpr double kDegrees[] = {0.0, 90.0, 180.0, 270.0};
  // The enum's value is the table index, so VXDisplayRotation180 (2) gives 180.0. The bound check
  // stops a value cast from a larger number from reading past the table; it becomes 0 degrees.
  const double degrees = angle <= VXDisplayRotation270 ? kDegrees[angle] : 0.0;
  // A transaction that did not begin needs no cancel, but once it has begun, a refused rotation
  // must cancel it so that it is not left open.
  if (list.begin_configuration() != cg::kSuccess) return;
  if (list.configure_display_rotation(service, degrees) != cg::kSuccess) {
    list.cancel_configuration();
    return;
  }
  list.complete_configuration();
}

VXSystemDisplayManagerMacBatchProcessor::VXSystemDisplayManagerMacBatchProcessor(
    std::shared_ptr<VXSystemDisplayManagerProtocol> manager, std::shared_ptr<cg::DisplayList> config,
    framework::foundation::QXLogSink log)
    : VXSystemDisplayManagerBaseBatchProcessor(std::move(manager)), config_(std::move(config)), log_(std::move(log)) {}

// Turns a system status into the bool the batch methods return. A failure replaces the stored
// error, while a success leaves an earlier one in place.
bool VXSystemDisplayManagerMacBatchProcessor::check(std::int32_t status, const char* description) {
  if (status == cg::kSuccess) return true;
  setLastError(VXDisplayManagerError{status, description});
  return false;
}

bool VXSystemDisplayManagerMacBatchProcessor::begin() {
  // Clears the error first, so that what batchChanges reports belongs to this transaction.
  setLastError(std::nullopt);
  return check(config_->begin_configuration(), "Error beginning display configuration");
}

// Stops at the first refused display. Those before it are already queued, so the block should
// answer false to have the whole batch cancelled. A null primary is passed on as parent 0.
bool VXSystemDisplayManagerMacBatchProcessor::mirrorDisplays(const std::vector<VXDisplayID>& displays,
                                                             const VXDisplayID& primary) {
  const std::uint32_t parent = primary ? innerIDOf(primary) : 0;
  for (const auto& d : displays) {
    if (!check(config_->configure_display_mirror_of_display(innerIDOf(d), parent), "Error configuring display for mirroring")) {
      return false;
    }
  }
  return true;
}

bool VXSystemDisplayManagerMacBatchProcessor::setMode(const VXDisplayMode& mode, const VXDisplayID& display) {
  const auto* mac = dynamic_cast<const VXDisplayModeMac*>(mode.get());
  const std::int32_t status =
      mac ? config_->configure_display_with_mode(innerIDOf(display), mac->mode()) : cg::kIllegalArgument;
  return check(status, "Error configuring display mode");
}

bool VXSystemDisplayManagerMacBatchProcessor::setPosition(CGPoint position, const VXDisplayID& display) {
  // The casts drop the fraction towards zero: 10.9 becomes 10 and -10.9 becomes -10.
  return check(config_->configure_display_origin(innerIDOf(display), static_cast<std::int32_t>(position.x),
                                                 static_cast<std::int32_t>(position.y)),
               "Error configuring display position");
}

// Places the display against the outer edge of the others: 0 is left, 1 right, 2 above and 3
// below, with y growing downwards. For an 800x600 display beside a 1920x1080 one at (0, 0), these
// give (-800, 480), (1920, 480), (0, -600) and (0, 1080). Left and right thus line up the bottom
// edges, above and below the left edges.
CGPoint VXSystemDisplayManagerMacBatchProcessor::positionForAlignment(std::uint64_t alignment, const VXDisplayID& display) {
  const auto displays = manager() ? manager()->availableDisplays() : std::nullopt;
  if (!displays) return {};
  VXSystemDisplayPtr self, leftmost, rightmost, topmost, bottommost;
  auto maxX = [](const CGRect& r) { return r.origin.x + r.size.width; };
  auto maxY = [](const CGRect& r) { return r.origin.y + r.size.height; };
  for (const auto& d : *displays) {
    if (sameDisplayID(d->identifier(), display)) {
      self = d;
      // The display being moved is kept out of the extremes, otherwise it could be aligned to
      // itself.
      continue;
    }
    const CGRect& b = d->bounds();
    // Strict comparisons keep the display listed first when two share an edge.
    if (!leftmost || b.origin.x < leftmost->bounds().origin.x) leftmost = d;
    if (!rightmost || maxX(b) > maxX(rightmost->bounds())) rightmost = d;
    if (!topmost || b.origin.y < topmost->bounds().origin.y) topmost = d;
    if (!bottommost || maxY(b) > maxY(bottommost->bounds())) bottommost = d;
  }
  if (!self) return {};
  const CGRect own = self->bounds();
  switch (alignment) {
    case 0:
      if (leftmost) return {leftmost->bounds().origin.x - own.size.width, maxY(leftmost->bounds()) - own.size.height};
      break;
    case 1:
      if (rightmost) return {maxX(rightmost->bounds()), maxY(rightmost->bounds()) - own.size.height};
      break;
    case 2:
      if (topmost) return {topmost->bounds().origin.x, topmost->bounds().origin.y - own.size.height};
      break;
    case 3:
      if (bottommost) return {bottommost->bounds().origin.x, maxY(bottommost->bounds())};
      break;
    default: break;
  }
  // Reached for an unknown alignment or when there is no other display; the display then stays
  // where it is.
  return own.origin;
}

// A failure here is logged and not stored, so lastError still names the step that led to the
// cancel.
void VXSystemDisplayManagerMacBatchProcessor::cancel() {
  if (const std::int32_t status = config_->cancel_configuration(); status != cg::kSuccess) {
    log_.write(QXLogLevel::Error, fmt::format("Failed to cancel configuration: {}", status));
  }
}

bool VXSystemDisplayManagerMacBatchProcessor::complete() {
  return check(config_->complete_configuration(), "Error completing display configuration");
}

VXSystemDisplayManager& VXSystemDisplayManager::sharedInstance() {
  // Allocated once and never deleted, so the reference stays valid for code that runs during
  // process exit.
  static VXSystemDisplayManager* shared = new VXSystemDisplayManager(VXSystemDisplayManagerMac::make({}));
  return *shared;
}

}  // namespace app::vexa

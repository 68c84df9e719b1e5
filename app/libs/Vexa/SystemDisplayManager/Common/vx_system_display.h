// The display product's layer over the system's display configuration: Common/ holds the portable
// part (the protocols, VXSystemDisplay, the facade VXSystemDisplayManager, the base batch
// processor and the change-mask words), Mac/ the implementation over platform/coregraphics'
// display list and the framework's reconfiguration manager (X11 RandR on Linux). Displays are
// snapshots: bounds, name and mirroring are read when listed; modes are asked of the manager on
// first use and cached; rotation is asked each time. Managers are used on the main thread; observers
// are called on the thread that delivers reconfiguration reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/Foundation/geometry.h"

namespace app::vexa {

using framework::foundation::CGPoint;
using framework::foundation::CGRect;
using framework::foundation::CGSize;

class VXDisplayIDProtocol {
 public:
  virtual ~VXDisplayIDProtocol() = default;
  virtual std::int64_t integer() const = 0;
  virtual bool isEqual(const VXDisplayIDProtocol& other) const = 0;
  virtual std::string description() const = 0;
};
using VXDisplayID = std::shared_ptr<const VXDisplayIDProtocol>;

class VXSystemDisplayModeProtocol {
 public:
  virtual ~VXSystemDisplayModeProtocol() = default;
  virtual CGSize resolution() const = 0;
  virtual CGSize pixelResolution() const = 0;
  virtual double refreshRate() const = 0;
  virtual bool isHiDPI() const = 0;
  virtual std::string description() const = 0;
};
using VXDisplayMode = std::shared_ptr<const VXSystemDisplayModeProtocol>;

// Rotation values.
enum VXDisplayRotation : std::uint32_t { VXDisplayRotation0 = 0, VXDisplayRotation90, VXDisplayRotation180, VXDisplayRotation270 };

// Change-mask bits.
inline constexpr std::uint64_t VXDisplayChangeAdded = 2;
inline constexpr std::uint64_t VXDisplayChangeRemoved = 4;
inline constexpr std::uint64_t VXDisplayChangeMode = 8;
inline constexpr std::uint64_t VXDisplayChangeMirror = 16;
inline constexpr std::uint64_t VXDisplayChangeArrangement = 32;

class VXSystemDisplayManagerObserver {
 public:
  virtual ~VXSystemDisplayManagerObserver() = default;
  virtual void displayConfigurationChanged(std::uint64_t change, const VXDisplayID& display) = 0;
};

// Errors of the batch processors: domain "VXDisplayManagerCGDisplayErrorDomain", the system's code.
struct VXDisplayManagerError {
  static constexpr const char* kDomain = "VXDisplayManagerCGDisplayErrorDomain";
  std::int32_t code = 0;
  std::string localizedDescription;
  bool operator==(const VXDisplayManagerError&) const = default;
};

class VXSystemDisplay;
class VXSystemDisplayManagerBaseBatchProcessor;
using VXSystemDisplayPtr = std::shared_ptr<VXSystemDisplay>;
// Queues changes and answers true when all of them were accepted.
using VXBatchBlock = std::function<bool(VXSystemDisplayManagerBaseBatchProcessor& processor)>;

class VXSystemDisplayManagerProtocol {
 public:
  virtual ~VXSystemDisplayManagerProtocol() = default;
  // None when the displays cannot be listed.
  virtual std::optional<std::vector<VXSystemDisplayPtr>> availableDisplays() = 0;
  virtual VXSystemDisplayPtr displayWithID(const VXDisplayID& identifier) = 0;
  virtual VXSystemDisplayPtr tessaVirtualDisplay() = 0;
  virtual std::vector<VXDisplayMode> displayModesForDisplayID(const VXDisplayID& identifier) = 0;
  virtual VXDisplayMode currentDisplayModeForDisplayID(const VXDisplayID& identifier) = 0;
  // Held weakly; removal is by identity, unknown observers are ignored.
  virtual void addObserver(const std::shared_ptr<VXSystemDisplayManagerObserver>& observer) = 0;
  virtual void removeObserver(const VXSystemDisplayManagerObserver* observer) = 0;
  // True when the transaction began, the block answered true and it completed; otherwise `error`
  // gets the processor's last error (none when the block refused on its own).
  virtual bool batchChanges(const VXBatchBlock& block, std::optional<VXDisplayManagerError>* error = nullptr) = 0;
  virtual VXDisplayRotation rotationOfDisplay(const VXDisplayID& identifier) = 0;
  virtual void rotateDisplay(const VXDisplayID& identifier, VXDisplayRotation angle) = 0;
};

class VXSystemDisplay {
 public:
  struct Fields {
    VXDisplayID identifier;
    std::optional<std::string> name;
    CGRect bounds;  // global display space: top-left of the primary display, y downwards
    bool main = false;
    std::uint32_t vendorID = 0;
    VXDisplayID mirrorParentID;
    std::optional<std::vector<VXDisplayID>> mirrorChildIDs;
    std::shared_ptr<VXSystemDisplayManagerProtocol> manager;
  };
  explicit VXSystemDisplay(Fields fields) : fields_(std::move(fields)) {}

  const VXDisplayID& identifier() const { return fields_.identifier; }
  const std::optional<std::string>& name() const { return fields_.name; }
  const CGRect& bounds() const { return fields_.bounds; }
  bool main() const { return fields_.main; }
  std::uint32_t vendorID() const { return fields_.vendorID; }
  const VXDisplayID& mirrorParentID() const { return fields_.mirrorParentID; }
  const std::optional<std::vector<VXDisplayID>>& mirrorChildIDs() const { return fields_.mirrorChildIDs; }
  const std::shared_ptr<VXSystemDisplayManagerProtocol>& manager() const { return fields_.manager; }
  bool isMirroring() const { return fields_.mirrorParentID || (fields_.mirrorChildIDs && !fields_.mirrorChildIDs->empty()); }

  std::vector<VXDisplayMode> availableModes() const;
  VXDisplayMode currentMode() const;
  VXDisplayRotation rotation() const;
  std::string description() const;

  // The product's additions. The innerID of a system identifier, else 0.
  std::uint32_t cgDisplayID() const;
  struct ScreenConfig {
    CGSize resolution;
    bool isRetina = false;
  };
  // The first mode of the highest score above 0, none when no mode scores above 0.
  VXDisplayMode bestDisplayModeForScreenConfig(const ScreenConfig& config) const;
  static int fitScoreForMode(const VXSystemDisplayModeProtocol& mode, const ScreenConfig& config);

 private:
  Fields fields_;
  mutable std::once_flag modesOnce_, currentOnce_;
  mutable std::vector<VXDisplayMode> modes_;
  mutable VXDisplayMode current_;
};

class VXSystemDisplayManagerBaseBatchProcessor {
 public:
  explicit VXSystemDisplayManagerBaseBatchProcessor(std::shared_ptr<VXSystemDisplayManagerProtocol> manager)
      : manager_(std::move(manager)) {}
  virtual ~VXSystemDisplayManagerBaseBatchProcessor() = default;

  // For subclasses: the base logs an assertion line and answers false.
  virtual bool mirrorDisplays(const std::vector<VXDisplayID>& displays, const VXDisplayID& primary);
  virtual bool setMode(const VXDisplayMode& mode, const VXDisplayID& display);
  virtual bool setPosition(CGPoint position, const VXDisplayID& display);
  // The base answers (0, 0).
  virtual CGPoint positionForAlignment(std::uint64_t alignment, const VXDisplayID& display);

  bool mirrorAllScreensWithPrimaryID(const VXDisplayID& primary);
  bool setAlignment(std::uint64_t alignment, const VXDisplayID& display);

  const std::shared_ptr<VXSystemDisplayManagerProtocol>& manager() const { return manager_; }
  const std::optional<VXDisplayManagerError>& lastError() const { return lastError_; }

 protected:
  void setLastError(std::optional<VXDisplayManagerError> error) { lastError_ = std::move(error); }

 private:
  std::shared_ptr<VXSystemDisplayManagerProtocol> manager_;
  std::optional<VXDisplayManagerError> lastError_;
};

// The words of the set bits of `change`, in table order, joined by ", ".
std::string descriptionForChange(std::uint64_t change);
bool sameDisplayID(const VXDisplayID& a, const VXDisplayID& b);

// The facade: the process's manager, forwarding to its inner (system) manager.
class VXSystemDisplayManager {
 public:
  static VXSystemDisplayManager& sharedInstance();
  explicit VXSystemDisplayManager(std::shared_ptr<VXSystemDisplayManagerProtocol> innerManager);

  std::shared_ptr<VXSystemDisplayManagerProtocol> innerManager() const;
  void setInnerManager(std::shared_ptr<VXSystemDisplayManagerProtocol> inner);

  std::optional<std::vector<VXSystemDisplayPtr>> availableDisplays() { return innerManager()->availableDisplays(); }
  VXSystemDisplayPtr tessaVirtualDisplay() { return innerManager()->tessaVirtualDisplay(); }
  VXSystemDisplayPtr displayWithID(const VXDisplayID& id) { return innerManager()->displayWithID(id); }
  std::vector<VXDisplayMode> displayModesForDisplayID(const VXDisplayID& id) { return innerManager()->displayModesForDisplayID(id); }
  VXDisplayMode currentDisplayModeForDisplayID(const VXDisplayID& id) { return innerManager()->currentDisplayModeForDisplayID(id); }
  bool batchChanges(const VXBatchBlock& block, std::optional<VXDisplayManagerError>* error = nullptr) {
    return innerManager()->batchChanges(block, error);
  }
  void addObserver(const std::shared_ptr<VXSystemDisplayManagerObserver>& o) { innerManager()->addObserver(o); }
  void removeObserver(const VXSystemDisplayManagerObserver* o) { innerManager()->removeObserver(o); }
  void rotateDisplay(const VXDisplayID& id, VXDisplayRotation angle) { innerManager()->rotateDisplay(id, angle); }
  static std::string descriptionForChange(std::uint64_t change) { return app::vexa::descriptionForChange(change); }
  // The first available display of vendor 1297; nothing in the application asks for it.
  VXSystemDisplayPtr vexaDisplay();

 private:
  mutable std::mutex lock_;
  std::shared_ptr<VXSystemDisplayManagerProtocol> innerManager_;
};

}  // namespace app::vexa

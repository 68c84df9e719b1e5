// The system implementation of the display manager over platform/coregraphics' display list (X11
// RandR) and the framework's reconfiguration manager: display identifiers (the list's 32-bit ids),
// modes (RandR modes, never HiDPI on X11), observer items and the batch processor whose batch is
// one display-list transaction. Mirroring is what the list reports (equal origin and mode). The
// registry service of a display is the display whose EDID identity matches it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/libs/Vexa/SystemDisplayManager/Common/vx_system_display.h"
#include "framework/Foundation/qx_cg_display_reconfig_manager.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/coregraphics/display_list.h"
#include "platform/iokit/display_parameters/display_parameters.h"

namespace app::vexa {

class VXSystemDisplayIDMac final : public VXDisplayIDProtocol {
 public:
  static std::shared_ptr<const VXSystemDisplayIDMac> displayIDWithInnerID(std::uint32_t innerID);
  explicit VXSystemDisplayIDMac(std::uint32_t innerID) : innerID_(innerID) {}
  std::uint32_t innerID() const { return innerID_; }
  std::size_t hash() const { return innerID_; }
  std::int64_t integer() const override { return innerID_; }
  bool isEqual(const VXDisplayIDProtocol& other) const override;
  std::string description() const override;

 private:
  std::uint32_t innerID_;
};

class VXDisplayModeMac final : public VXSystemDisplayModeProtocol {
 public:
  static std::shared_ptr<const VXDisplayModeMac> macModeWithCGDisplayMode(platform::coregraphics::ModeInfo mode);
  explicit VXDisplayModeMac(platform::coregraphics::ModeInfo mode) : mode_(std::move(mode)) {}
  const platform::coregraphics::ModeInfo& mode() const { return mode_; }
  CGSize resolution() const override { return {double(mode_.width), double(mode_.height)}; }
  CGSize pixelResolution() const override { return {double(mode_.pixel_width), double(mode_.pixel_height)}; }
  double refreshRate() const override { return mode_.refresh_rate; }
  bool isHiDPI() const override { return (mode_.io_flags & platform::coregraphics::kModeHiDpi) != 0; }
  std::string description() const override;

 private:
  platform::coregraphics::ModeInfo mode_;
};

// The change mask of the system's change-summary flags.
std::uint64_t changeForCGDisplayChangeSummaryFlags(std::uint32_t flags);

class VXSystemDisplayManagerObserverItemMac final : public framework::foundation::QXCGDisplayReconfigObserver {
 public:
  static std::shared_ptr<VXSystemDisplayManagerObserverItemMac> observerItemWithObserver(
      const std::shared_ptr<VXSystemDisplayManagerObserver>& observer);
  const VXSystemDisplayManagerObserver* identity() const { return identity_; }
  std::shared_ptr<VXSystemDisplayManagerObserver> observer() const { return observer_.lock(); }
  // A zero mask is not reported.
  void displayConfigurationChanged(std::uint32_t flags, std::uint32_t display) override;

 private:
  std::weak_ptr<VXSystemDisplayManagerObserver> observer_;
  const VXSystemDisplayManagerObserver* identity_ = nullptr;
};

struct VXSystemDisplayManagerMacServices {
  std::shared_ptr<platform::coregraphics::DisplayList> displays;
  // Not owned; the process's manager when null.
  framework::foundation::QXCGDisplayReconfigManager* reconfigManager = nullptr;
  // The product display's id (0: none); the virtual display registry's when empty.
  std::function<std::uint32_t()> vexaDisplayID;
  framework::foundation::QXLogSink log;
};

class VXSystemDisplayManagerMac final : public VXSystemDisplayManagerProtocol,
                                        public std::enable_shared_from_this<VXSystemDisplayManagerMac> {
 public:
  static std::shared_ptr<VXSystemDisplayManagerMac> make(VXSystemDisplayManagerMacServices services);
  explicit VXSystemDisplayManagerMac(VXSystemDisplayManagerMacServices services);
  ~VXSystemDisplayManagerMac() override;

  std::optional<std::vector<VXSystemDisplayPtr>> availableDisplays() override;
  VXSystemDisplayPtr displayWithID(const VXDisplayID& identifier) override;
  VXSystemDisplayPtr tessaVirtualDisplay() override;
  std::vector<VXDisplayMode> displayModesForDisplayID(const VXDisplayID& identifier) override;
  VXDisplayMode currentDisplayModeForDisplayID(const VXDisplayID& identifier) override;
  void addObserver(const std::shared_ptr<VXSystemDisplayManagerObserver>& observer) override;
  void removeObserver(const VXSystemDisplayManagerObserver* observer) override;
  bool batchChanges(const VXBatchBlock& block, std::optional<VXDisplayManagerError>* error = nullptr) override;
  VXDisplayRotation rotationOfDisplay(const VXDisplayID& identifier) override;
  void rotateDisplay(const VXDisplayID& identifier, VXDisplayRotation angle) override;

  // The registry service (a display id) whose identity matches `displayID`'s vendor and model and,
  // when the entry has a serial that is not negative, its serial; 0 when none.
  static std::uint32_t IOServicePortFromCGDisplayID(std::uint32_t displayID, platform::coregraphics::DisplayList& list,
                                                    const std::vector<platform::iokit::DisplayRegistryEntry>& registry);
  // The frame-buffer probe option of a rotation value.
  static std::uint32_t rotationProbeOption(VXDisplayRotation angle);

  std::size_t observerCount() const;
  const std::shared_ptr<platform::coregraphics::DisplayList>& displays() const { return services_.displays; }

 private:
  using MirrorLookup = std::map<std::uint32_t, std::vector<std::uint32_t>>;
  std::optional<std::vector<std::uint32_t>> onlineDisplays();
  std::optional<MirrorLookup> mirrorLookup(const std::vector<std::uint32_t>& online);
  VXSystemDisplayPtr displayWithID(std::uint32_t id, const std::vector<std::uint32_t>& online,
                                   const MirrorLookup& lookup);
  framework::foundation::QXCGDisplayReconfigManager& reconfig() const;

  VXSystemDisplayManagerMacServices services_;
  framework::foundation::QXLogWriter log_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<VXSystemDisplayManagerObserverItemMac>> observers_;
};

class VXSystemDisplayManagerMacBatchProcessor final : public VXSystemDisplayManagerBaseBatchProcessor {
 public:
  VXSystemDisplayManagerMacBatchProcessor(std::shared_ptr<VXSystemDisplayManagerProtocol> manager,
                                          std::shared_ptr<platform::coregraphics::DisplayList> config,
                                          framework::foundation::QXLogSink log = {});

  bool begin();
  bool mirrorDisplays(const std::vector<VXDisplayID>& displays, const VXDisplayID& primary) override;
  bool setMode(const VXDisplayMode& mode, const VXDisplayID& display) override;
  bool setPosition(CGPoint position, const VXDisplayID& display) override;
  CGPoint positionForAlignment(std::uint64_t alignment, const VXDisplayID& display) override;
  void cancel();
  bool complete();

 private:
  bool check(std::int32_t status, const char* description);

  std::shared_ptr<platform::coregraphics::DisplayList> config_;
  framework::foundation::QXLogWriter log_;
};

}  // namespace app::vexa

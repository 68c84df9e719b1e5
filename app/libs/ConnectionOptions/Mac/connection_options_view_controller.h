// ConnectionOptionsViewController: the small control that shows the tablet's link (icon and
// title), a round quality indicator and the environment, and opens the connection-options popover
// on a click; the user's choices there are written to the state tree here. Its view comes from
// connection_options_view_controller.ui and is made on the first `view()`.
//
// Main thread only. The controller owns its view until a host re-parents it; the view never
// outlives the controller (it is deleted with it when still alive), but a host may delete it first,
// so late updates touch the widgets only while they all still stand. Observers and the quality
// timer end when the controller goes.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/libs/ConnectionOptions/Mac/connection_options_buttons.h"
#include "app/libs/ConnectionOptions/Mac/connection_options_environment.h"
#include "app/libs/ConnectionOptions/Mac/connection_options_popover_content_view_controller.h"
#include "app/libs/ConnectionOptions/Mac/layout_constraint.h"
#include "app/libs/ConnectionOptions/Shared/connection_options_shared.h"
#include "platform/dispatch/cancellable.h"

class QAbstractButton;
#include <QLabel>
#include <QPushButton>

namespace app::connection_options {

// The insets of `darkStyleInContainerView`; only top and right are used.
struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

class ConnectionOptionsViewController final : public ConnectionOptionsButtonDelegate,
                                              public ConnectionOptionsPopoverContentDelegate,
                                              public runtime_system::QXCoreStateSystemKeypathObserver,
                                              public std::enable_shared_from_this<ConnectionOptionsViewController> {
 public:
  using Style = ConnectionOptions::Appearance::Style;
  using Ptr = std::shared_ptr<ConnectionOptionsViewController>;

  // The five ways to make a control (none loaded yet).
  static Ptr defaultDarkStyle(ConnectionOptionsEnvironment environment = {});
  static Ptr defaultLightStyle(ConnectionOptionsEnvironment environment = {});
  // The region toolbar's control: the light toolbar style, quality `high` until the first update.
  static Ptr defaultLightToolbarStyle(ConnectionOptionsEnvironment environment = {});
  static Ptr initWithQualityHidden(bool qualityHidden, ConnectionOptionsEnvironment environment = {});
  // Also loads the view into `container`, pinned to its top and right by the insets.
  static Ptr darkStyleInContainerView(QWidget* container, EdgeInsets insets,
                                      ConnectionOptionsEnvironment environment = {});

  // The style of `defaultLightToolbarStyle`, for hosts that compare.
  static const Style& lightToolbarStyle() { return Style::lightToolbar(); }
  static bool P2PAvailableOnOS() { return ConnectionOptions::p2pAvailableOnOS(); }

  ConnectionOptionsViewController(Style style, ConnectionOptions::Quality quality,
                                  ConnectionOptionsEnvironment environment);
  ~ConnectionOptionsViewController() override;
  ConnectionOptionsViewController(const ConnectionOptionsViewController&) = delete;
  ConnectionOptionsViewController& operator=(const ConnectionOptionsViewController&) = delete;

  // Loads the view on the first call. Throws std::runtime_error when the interface file lacks an
  // outlet.
  QWidget* view();
  bool isViewLoaded() const { return loaded_; }

  const Style& style() const { return style_; }
  bool allowUpdateQualityPeriodically() const { return allowUpdateQualityPeriodically_; }
  void setAllowUpdateQualityPeriodically(bool allow) { allowUpdateQualityPeriodically_ = allow; }
  ConnectionOptions::DisplayMode displayMode() const { return displayMode_; }
  // Takes effect at load.
  void setDisplayMode(ConnectionOptions::DisplayMode mode) { displayMode_ = mode; }
  ConnectionOptions::Quality quality() const { return quality_; }
  ConnectionOptions::Interface interface() const { return interface_; }
  ConnectionOptions::PreferredWireless preferredWirelessMode() const { return preferredWirelessMode_; }
  ConnectionOptions::Environment environmentMode() const { return environmentMode_; }
  bool showHomePublicMode() const { return showHomePublicMode_; }
  const std::shared_ptr<ConnectionOptionsPopoverContentViewController>& optionsPopoverVC() const {
    return optionsPopoverVC_;
  }

  // Refreshes from the state tree, asynchronously on the main queue.
  void updateInterface();
  // The quality timer's action.
  void updateQualityFromStateSync();
  // The buttons' action, `sender` the clicked button.
  void showOptionsButtonHandler(QAbstractButton* sender);

  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;
  void buttonHighlightDidChange() override;
  void preferredWirelessDidChange(ConnectionOptions::PreferredWireless choice) override;
  void environmentDidChange(ConnectionOptions::Environment choice) override;
  void popoverDidClose(bool p2pPreferred, bool publicSpace) override;

  // Outlets, null before load.
  ConnectionOptionsButton* optionsButton() const { return optionsButton_; }
  QPushButton* optionsButtonToolbar() const { return optionsButtonToolbar_; }
  QWidget* qualitySemaphoreView() const { return qualitySemaphoreView_; }
  ImageView* interfaceIndicatorView() const { return interfaceIndicatorView_; }
  ImageView* homeOfficeImageView() const { return homeOfficeImageView_; }
  ImageView* chevronView() const { return chevronView_; }
  TextField* homeOfficeLabel() const { return homeOfficeLabel_; }
  const std::optional<LayoutConstraint>& containerWidthConstraint() const { return containerWidthConstraint_; }
  const std::optional<LayoutConstraint>& containerHeightConstraint() const { return containerHeightConstraint_; }
  const std::optional<LayoutConstraint>& chevronTopConstraint() const { return chevronTopConstraint_; }
  // The indicator's opacity and fill, as they are drawn.
  double qualityIndicatorOpacity() const;
  NativeColor qualityIndicatorColor() const;

 private:
  void viewDidLoad();
  // Loaded, and no widget deleted since by a host that took the view.
  bool widgetsAlive() const;
  void bindOutlets();
  void setUp();
  void updateQualityIndicator();
  void applyQualityIndicator();
  void applyInterfaceUpdate(ConnectionOptions::Interface previous);
  void updateTitle();
  void updateEnvironmentLabel();
  // `interfaceImageColor`, tinted by `highlightDelta` while the options button is pressed.
  NativeColor iconColor() const;
  void tintIcons();
  void startQualityTimer();
  void scheduleQualityTick(platform::dispatch::Cancellable timer);
  void interfaceChanged();
  std::uint64_t currentDataLinkType() const;

  Style style_;
  ConnectionOptionsEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  std::shared_ptr<ConnectionOptionsPopoverContentViewController> optionsPopoverVC_;
  // The running quality timer's switch; cancelled when restarted or when the controller goes.
  platform::dispatch::Cancellable qualityUpdateTimer_;
  bool allowUpdateQualityPeriodically_ = false;
  ConnectionOptions::DisplayMode displayMode_ = ConnectionOptions::DisplayMode::canonical;
  ConnectionOptions::Quality quality_;
  ConnectionOptions::Interface interface_ = ConnectionOptions::Interface::disconnected;
  // The link the widgets show, so that a repeated notice of it touches (and repaints) nothing.
  std::optional<ConnectionOptions::Interface> shownInterface_;
  ConnectionOptions::PreferredWireless preferredWirelessMode_ = ConnectionOptions::PreferredWireless::p2p;
  ConnectionOptions::Environment environmentMode_ = ConnectionOptions::Environment::home;
  bool showHomePublicMode_ = true;
  bool loaded_ = false;
  bool observing_ = false;
  double qualityIndicatorOpacity_ = 1.0;
  double qualityIndicatorCornerRadius_ = 0;

  QPointer<QWidget> view_;
  QPointer<ConnectionOptionsButton> optionsButton_;
  QPointer<QPushButton> optionsButtonToolbar_;
  QPointer<QWidget> qualitySemaphoreView_;
  QPointer<ImageView> interfaceIndicatorView_;
  QPointer<ImageView> homeOfficeImageView_;
  QPointer<ImageView> chevronView_;
  QPointer<TextField> homeOfficeLabel_;
  std::optional<LayoutConstraint> containerWidthConstraint_;
  std::optional<LayoutConstraint> containerHeightConstraint_;
  std::optional<LayoutConstraint> chevronTopConstraint_;
};

}  // namespace app::connection_options

// The connection-options popover: a dark `Qt::Popup` (it closes on a click elsewhere) whose
// content comes from connection_options_popover_content_view_controller.ui. It lets the user pick
// the preferred wireless link and the environment, tells its delegate, and follows the two state
// keys while open; it writes no state itself.
//
// Main thread only. The controller owns its popup window; the delegate is held weakly.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/libs/ConnectionOptions/Mac/connection_options_buttons.h"
#include "app/libs/ConnectionOptions/Mac/connection_options_environment.h"
#include "app/libs/ConnectionOptions/Mac/layout_constraint.h"
#include "app/libs/ConnectionOptions/Shared/connection_options_shared.h"

class QAbstractButton;
#include <QLabel>

namespace app::connection_options {

class ConnectionOptionsPopoverContentDelegate {
 public:
  virtual ~ConnectionOptionsPopoverContentDelegate() = default;
  virtual void preferredWirelessDidChange(ConnectionOptions::PreferredWireless choice) = 0;
  virtual void environmentDidChange(ConnectionOptions::Environment choice) = 0;
  virtual void popoverDidClose(bool p2pPreferred, bool publicSpace) = 0;
};

struct HomePublicMetrics {
  double preferredWirelessVerticalConstraintHeight;
  QSizeF contentViewSize;
};

// The popover's content: its background view goes under the popup's frame when it is shown; mouse
// presses on it go nowhere.
class ConnectionOptionsPopoverContentView : public QWidget {
 public:
  explicit ConnectionOptionsPopoverContentView(QWidget* parent = nullptr);
  using Style = ConnectionOptionsPopoverConfig::Appearance::Content::Style;

  const std::optional<Style>& style() const { return style_; }
  void setStyle(std::optional<Style> style) { style_ = std::move(style); }
  QWidget* popoverBackground() const { return popoverBackground_; }
  // The frame's part: a background of the frame's size below the frame's other children.
  void didMoveToFrame(QWidget* frame);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  std::optional<Style> style_;
  QPointer<QWidget> popoverBackground_;
};

class ConnectionOptionsPopoverContentViewController final
    : public runtime_system::QXCoreStateSystemKeypathObserver,
      public std::enable_shared_from_this<ConnectionOptionsPopoverContentViewController> {
 public:
  using Style = ConnectionOptionsPopoverConfig::Appearance::Content::Style;

  static constexpr HomePublicMetrics homePublicMetricsDefault{34, {443, 472}};
  static constexpr HomePublicMetrics homePublicMetricsHidden{22, {420, 194}};

  static std::shared_ptr<ConnectionOptionsPopoverContentViewController> init(
      Style style, std::weak_ptr<ConnectionOptionsPopoverContentDelegate> delegate,
      ConnectionOptionsEnvironment environment = {});
  ConnectionOptionsPopoverContentViewController(Style style,
                                                std::weak_ptr<ConnectionOptionsPopoverContentDelegate> delegate,
                                                ConnectionOptionsEnvironment environment);
  ~ConnectionOptionsPopoverContentViewController() override;
  ConnectionOptionsPopoverContentViewController(const ConnectionOptionsPopoverContentViewController&) = delete;
  ConnectionOptionsPopoverContentViewController& operator=(const ConnectionOptionsPopoverContentViewController&) =
      delete;

  // The popup window with the content; loaded (and set up) on the first call. Throws
  // std::runtime_error when the interface file lacks an outlet.
  QWidget* popover();
  ConnectionOptionsPopoverContentView* contentView();
  // Shows the popup with its bottom edge on the top of `anchor`, centred over it.
  void showRelativeTo(QWidget* anchor);
  void close();

  bool isPresenting() const { return isPresenting_; }
  const Style& style() const { return style_; }
  bool showHomePublicMode() const { return showHomePublicMode_; }
  // Takes effect at load.
  void setShowHomePublicMode(bool show) { showHomePublicMode_ = show; }
  ConnectionOptions::PreferredWireless preferredWirelessMode() const { return preferredWirelessMode_; }
  void setPreferredWirelessMode(ConnectionOptions::PreferredWireless mode) { preferredWirelessMode_ = mode; }
  ConnectionOptions::Environment environmentMode() const { return environmentMode_; }
  void setEnvironmentMode(ConnectionOptions::Environment mode) { environmentMode_ = mode; }
  const std::optional<QImage>& checkmarkImage() const { return checkmarkImage_; }

  void updatePreferredWirelessButtons();
  void updateEnvironmentButtons();
  void preferredWirelessChanged(QAbstractButton* sender);
  void homeOfficeChanged(QAbstractButton* sender);
  void popoverWillShow();
  void popoverWillClose();
  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;

  // Outlets, null before load.
  TextField* environmentTitle() const { return environmentTitle_; }
  TextField* preferredWirelessTitle() const { return preferredWirelessTitle_; }
  QWidget* preferredWirelessContainer() const { return preferredWirelessContainer_; }
  QWidget* environmentContainer() const { return environmentContainer_; }
  QWidget* preferredWirelessDividerView() const { return preferredWirelessDividerView_; }
  QWidget* environmentDividerView() const { return environmentDividerView_; }
  ConnectionOptionsButton* p2pUnsupported() const { return p2pUnsupported_; }
  COPopoverContentPreferenceButton* p2pConnectivityDisabledButton() const { return p2pConnectivityDisabledButton_; }
  COPopoverContentPreferenceButton* p2pButton() const { return p2pButton_; }
  COPopoverContentPreferenceButton* wifiButton() const { return wifiButton_; }
  COPopoverContentPreferenceButton* homeButton() const { return homeButton_; }
  COPopoverContentPreferenceButton* publicButton() const { return publicButton_; }
  ImageView* p2pImageView() const { return p2pImageView_; }
  ImageView* wifiImageView() const { return wifiImageView_; }
  ImageView* environmentHomeImageView() const { return environmentHomeImageView_; }
  ImageView* environmentPublicImageView() const { return environmentPublicImageView_; }
  TextField* homeSubtitle() const { return homeSubtitle_; }
  TextField* publicSubtitle() const { return publicSubtitle_; }
  TextField* wiredPreferredTitle() const { return wiredPreferredTitle_; }
  const std::optional<LayoutConstraint>& preferredWirelessTitleVerticalConstraint() const {
    return preferredWirelessTitleVerticalConstraint_;
  }

 private:
  void load();
  void bindOutlets(QWidget* root);
  void setUp();

  Style style_;
  std::weak_ptr<ConnectionOptionsPopoverContentDelegate> delegate_;
  ConnectionOptionsEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  std::optional<QImage> checkmarkImage_;
  ConnectionOptions::PreferredWireless preferredWirelessMode_ = ConnectionOptions::PreferredWireless::p2p;
  ConnectionOptions::Environment environmentMode_ = ConnectionOptions::Environment::home;
  bool showHomePublicMode_ = true;
  bool isPresenting_ = false;
  bool observing_ = false;

  QPointer<QWidget> popover_;
  QPointer<ConnectionOptionsPopoverContentView> contentView_;
  QPointer<TextField> environmentTitle_, preferredWirelessTitle_;
  QPointer<QWidget> preferredWirelessContainer_, environmentContainer_, preferredWirelessDividerView_,
      environmentDividerView_;
  QPointer<ConnectionOptionsButton> p2pUnsupported_;
  QPointer<COPopoverContentPreferenceButton> p2pConnectivityDisabledButton_, p2pButton_, wifiButton_, homeButton_,
      publicButton_;
  QPointer<ImageView> p2pImageView_, wifiImageView_, environmentHomeImageView_, environmentPublicImageView_;
  QPointer<TextField> homeSubtitle_, publicSubtitle_, wiredPreferredTitle_;
  std::optional<LayoutConstraint> preferredWirelessTitleVerticalConstraint_;
};

}  // namespace app::connection_options

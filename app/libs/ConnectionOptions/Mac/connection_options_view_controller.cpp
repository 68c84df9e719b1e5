/*
 * Runs the button control that shows the current link, its quality and the home or public
 * environment, and that opens the popover for changing preferences. The view is built on the first
 * call to view(), which also registers the controller with the connectivity node. Node changes
 * enter through systemDidChangeKeypath; a link change reaches the title and icon after a delay,
 * and a self-renewing timer then refreshes the quality colour. Choices made in the popover come
 * back as delegate calls that update the local modes and write to the node. Queued work and the
 * popover hold the controller weakly, so its creator must keep the shared pointer.
 */
#include "app/libs/ConnectionOptions/Mac/connection_options_view_controller.h"
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "ui_connection_options_view_controller.h"

namespace app::connection_options {

using ConnectionOptions::DisplayMode;
using ConnectionOptions::Environment;
using ConnectionOptions::Interface;
using ConnectionOptions::PreferredWireless;
using ConnectionOptions::Quality;
using framework::foundation::QXLogLevel;
using Style = ConnectionOptionsViewController::Style;

namespace {

constexpr const char* kControlInterfaceFile = "connection_options_view_controller.ui";
constexpr const char* kCurrentDataLinkType = "currentDataLinkType";
// The wait between reading a new link type and showing it; a link that drops and returns within
// this time never shows as disconnected.
constexpr auto kInterfaceUpdateDelay = std::chrono::milliseconds(250);
constexpr auto kQualityUpdateInterval = std::chrono::seconds(5);

// Every control on screen (a pane's, the toolbar's) hears each change of the node: the first to
// hear it logs it, the others within kSameChange of it do not log it again.
constexpr auto kSameChange = std::chrono::milliseconds(100);

// Returns true when a different control has logged the same key less than kSameChange ago. The
// window runs from the logged hearing, since a suppressed one leaves the record untouched: A logs
// at 0 ms, B at 60 ms is suppressed, and C at 120 ms logs again. A repeat by the same control is a
// new change and gets logged, however soon it comes.
bool alreadyLoggedByAnother(const void* control, const std::string& keypath) {
  static std::mutex lock;
  static const void* lastControl = nullptr;
  static std::string lastKeypath;
  static std::chrono::steady_clock::time_point lastAt;
  const auto now = std::chrono::steady_clock::now();
  // The statics are shared by every control in the process, so comparing and replacing them has to
  // happen under one lock.
  const std::lock_guard guard(lock);
  if (control != lastControl && keypath == lastKeypath && now - lastAt < kSameChange) return true;
  lastControl = control;
  lastKeypath = keypath;
  lastAt = now;
  return false;
}


struct InterfaceLook {
  const char* title;
  const char* image;  // null: no icon, no indicator
};

// The title is usable for any value, but callers must test image for null before making a string
// of it. Unknown and disconnected leave the switch and share the fallback title.
InterfaceLook lookOf(Interface interface) {
  switch (interface) {
    case Interface::usb: return {"USB", "usb-connected"};
    case Interface::thunderbolt: return {"Thunderbolt", "thunderbolt-connected"};
    case Interface::ethernet: return {"Ethernet", "ethernet-connected"};
    case Interface::wifi: return {"Wi-Fi", "wifi-connected"};
    case Interface::p2p: return {"Peer-to-Peer", "p2p-connected"};
    case Interface::unknown:
    case Interface::disconnected: break;
  }
  return {"Connection Options", nullptr};
}

}  // namespace

// The factories use make_shared because loading calls weak_from_this and shared_from_this, which
// need an owning shared pointer. They build no widgets; that waits for view(). The starting
// quality is none here and in the light style, high in the toolbar style.
ConnectionOptionsViewController::Ptr ConnectionOptionsViewController::defaultDarkStyle(
    ConnectionOptionsEnvironment environment) {
  return std::make_shared<ConnectionOptionsViewController>(Style::dark(), Quality::none, std::move(environment));
}

ConnectionOptionsViewController::Ptr ConnectionOptionsViewController::defaultLightStyle(
    ConnectionOptionsEnvironment environment) {
  return std::make_shared<ConnectionOptionsViewController>(Style::light(), Quality::none, std::move(environment));
}

ConnectionOptionsViewController::Ptr ConnectionOptionsViewController::defaultLightToolbarStyle(
    ConnectionOptionsEnvironment environment) {
  return std::make_shared<ConnectionOptionsViewController>(Style::lightToolbar(), Quality::high,
                                                           std::move(environment));
}

ConnectionOptionsViewController::Ptr ConnectionOptionsViewController::initWithQualityHidden(
    bool qualityHidden, ConnectionOptionsEnvironment environment) {
  return std::make_shared<ConnectionOptionsViewController>(Style::dark(), qualityHidden ? Quality::none : Quality::high,
                                                           std::move(environment));
}

// The container becomes the view's Qt parent, but the returned pointer still has to be kept: when
// the controller dies, its destructor deletes the view out of the container. With a null container
// the view is loaded but neither placed nor shown.
ConnectionOptionsViewController::Ptr ConnectionOptionsViewController::darkStyleInContainerView(
    QWidget* container, EdgeInsets insets, ConnectionOptionsEnvironment environment) {
  Ptr control = defaultDarkStyle(std::move(environment));
  QWidget* view = control->view();
  if (container != nullptr) {
    // Setting a parent hides a widget in Qt, hence the show() below. The right inset is added, so
    // a negative one moves the view inwards: container width 800, inset -10 and view width 140
    // give x = 650. The position is worked out once and does not follow later resizing of the
    // container.
    view->setParent(container);
    // Top to the container's top plus the top inset, right to its right plus the right inset.
    view->move(static_cast<int>(container->width() + insets.right - view->width()), static_cast<int>(insets.top));
    view->show();
  }
  return control;
}

// log_ is built from environment_.logSink, so environment_ has to stay declared before log_ in the
// class, whatever the order written here.
ConnectionOptionsViewController::ConnectionOptionsViewController(Style style, Quality quality,
                                                                 ConnectionOptionsEnvironment environment)
    : style_(std::move(style)), environment_(environment.resolved()), log_(environment_.logSink), quality_(quality) {}

ConnectionOptionsViewController::~ConnectionOptionsViewController() {
  // A queued tick holds its own copy of the timer, so cancelling here is what it will see if it
  // still runs.
  qualityUpdateTimer_.cancel();
  // The node's records hold this controller weakly and are expired by now.
  if (observing_ && environment_.connectivity) environment_.connectivity->pruneObservers();
  delete view_.data();
}

// Guards the paths that can run long after loading, such as delayed work, node changes and popover
// calls, when a parent may already have deleted the widgets. Code that dereferences outlets
// without a check relies on its caller having asked this first.
bool ConnectionOptionsViewController::widgetsAlive() const {
  return loaded_ && view_ && optionsButton_ && optionsButtonToolbar_ && qualitySemaphoreView_ &&
         interfaceIndicatorView_ && homeOfficeImageView_ && chevronView_ && homeOfficeLabel_;
}

QWidget* ConnectionOptionsViewController::view() {
  if (!loaded_) viewDidLoad();
  return view_;
}

void ConnectionOptionsViewController::viewDidLoad() {
  // Set before the build so that a call to view() during loading returns the view under
  // construction instead of starting a second load.
  loaded_ = true;
  auto* root = new QWidget;
  view_ = root;
  Ui::ConnectionOptionsViewController form;
  form.setupUi(root);
  ::app::libs::l10n::QXL10nLocalizeTree(root);
  // The outlets must be bound before setUp, which dereferences them, and setUp must run before the
  // quality colour is applied, because it computes the corner radius. The closing highlight call
  // gives the chevron and the icons their first tint.
  bindOutlets();
  setUp();
  updateQualityIndicator();
  buttonHighlightDidChange();
}

void ConnectionOptionsViewController::bindOutlets() {
  const auto* file = kControlInterfaceFile;
  optionsButton_ = outlet<ConnectionOptionsButton>(view_, "optionsButton", file);
  optionsButtonToolbar_ = outlet<QPushButton>(view_, "optionsButtonToolbar", file);
  qualitySemaphoreView_ = outlet<QWidget>(view_, "qualitySemaphoreView", file);
  interfaceIndicatorView_ = outlet<ImageView>(view_, "interfaceIndicatorView", file);
  homeOfficeImageView_ = outlet<ImageView>(view_, "homeOfficeImageView", file);
  chevronView_ = outlet<ImageView>(view_, "chevronView", file);
  homeOfficeLabel_ = outlet<TextField>(view_, "homeOfficeLabel", file);
  containerWidthConstraint_.emplace(view_, LayoutConstraint::Attribute::width);
  containerHeightConstraint_.emplace(view_, LayoutConstraint::Attribute::height);
  chevronTopConstraint_.emplace(chevronView_, LayoutConstraint::Attribute::top);
  chevronView_->setImage(namedImage(QStringLiteral("chevron")));
  // Presses on the quality dot pass to whatever lies beneath it instead of being swallowed. The
  // styled background attribute makes the widget draw the colour that applyQualityIndicator sets
  // by style sheet.
  qualitySemaphoreView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  qualitySemaphoreView_->setAttribute(Qt::WA_StyledBackground);

  std::weak_ptr<ConnectionOptionsViewController> weak = weak_from_this();
  for (QAbstractButton* button : {static_cast<QAbstractButton*>(optionsButton_.data()),
                                  static_cast<QAbstractButton*>(optionsButtonToolbar_.data())}) {
    // The lambda holds the controller weakly so that a button does not keep it alive, and the
    // button is also the context object, so the connection ends with it.
    QObject::connect(button, &QAbstractButton::clicked, button, [weak, button] {
      if (auto self = weak.lock()) self->showOptionsButtonHandler(button);
    });
  }
}

void ConnectionOptionsViewController::setUp() {
  containerHeightConstraint_->setConstant(displayMode_ == DisplayMode::canonical ? 27 : 46);
  optionsButton_->setStyle(style_);
  optionsButton_->setLog(log_);
  optionsButton_->setDelegate(weak_from_this());
  // One of the two buttons stays visible: the toolbar style keeps optionsButtonToolbar_ at a fixed
  // width of 140, any other style keeps optionsButton_ with its own background and border.
  if (style_ == Style::lightToolbar()) {
    chevronView_->hide();
    optionsButton_->hide();
    containerWidthConstraint_->setConstant(140);
  } else {
    optionsButton_->setLayer(COHighlightTintingButton::Layer{style_.backgroundColor, style_.borderColor, 1, 10});
    optionsButtonToolbar_->hide();
  }
  interfaceIndicatorView_->setImage(std::nullopt);
  // Half the width as radius turns a square view into a disc: a width of 8 gives a radius of 4.
  qualityIndicatorCornerRadius_ = qualitySemaphoreView_->width() / 2.0;
  if (auto matching =
          withMatchingLineHeight(fontHolderOf(optionsButton_), optionsButton_->attributedTitle(), 0, log_)) {
    optionsButton_->setAttributedTitle(std::move(*matching));
  }
  homeOfficeLabel_->setTextColor(style_.titleColor);
  // The node's present values are read before the label is first drawn, so it starts out right
  // without waiting for a change. The link type is not read here; it comes in through
  // updateInterface or a change of its key.
  if (environment_.connectivity) {
    preferredWirelessMode_ = ConnectionOptions::preferredWirelessForPriority(
        environment_.connectivity->directLinkWifiPriorityEnabled(), log_);
    environmentMode_ = ConnectionOptions::environmentForOfficeMode(environment_.connectivity->officeMode());
  }
  updateEnvironmentLabel();
  if (environment_.connectivity) {
    for (const char* key : {kDirectLinkWifiPriorityEnabled, kOfficeMode, kCurrentDataLinkType}) {
      environment_.connectivity->addObserver(shared_from_this(), key);
    }
    // Tells the destructor that there are observer records to prune.
    observing_ = true;
  }
}

// Combines quality colour, press opacity and radius into one style sheet. The opacity multiplies
// the colour's own alpha, so an opaque colour at 0.5 becomes half transparent; the HexArgb form is
// needed to carry that alpha. The null check matters because quality ticks arrive here without
// asking widgetsAlive.
void ConnectionOptionsViewController::applyQualityIndicator() {
  if (!qualitySemaphoreView_) return;
  QColor fill = toQColor(ConnectionOptions::qualityColor(quality_));
  fill.setAlphaF(fill.alphaF() * static_cast<float>(qualityIndicatorOpacity_));
  const QString sheet = QStringLiteral("background-color: %1; border-radius: %2px;")
                            .arg(fill.name(QColor::HexArgb))
                            .arg(qualityIndicatorCornerRadius_);
  // Setting a sheet restyles and repaints even when it is the same one.
  if (qualitySemaphoreView_->styleSheet() != sheet) qualitySemaphoreView_->setStyleSheet(sheet);
}

void ConnectionOptionsViewController::updateQualityIndicator() { applyQualityIndicator(); }

double ConnectionOptionsViewController::qualityIndicatorOpacity() const { return qualityIndicatorOpacity_; }

NativeColor ConnectionOptionsViewController::qualityIndicatorColor() const {
  return ConnectionOptions::qualityColor(quality_);
}

// Reads the pressed state from the button instead of taking it as an argument, so it can be called
// at any time, also for the first tint. Pressing halves the dot's opacity and shifts the chevron
// and icon colours by the style's highlightDelta.
void ConnectionOptionsViewController::buttonHighlightDidChange() {
  if (!widgetsAlive()) return;
  const bool highlighted = optionsButton_->isDown();
  qualityIndicatorOpacity_ = highlighted ? 0.5 : 1.0;
  applyQualityIndicator();
  const NativeColor chevron =
      highlighted ? style_.chevronImageColor.tinted(style_.highlightDelta, log_) : style_.chevronImageColor;
  tintImageView(*chevronView_, chevron);
  tintIcons();
}

NativeColor ConnectionOptionsViewController::iconColor() const {
  const bool highlighted = optionsButton_ && optionsButton_->isDown();
  return highlighted ? style_.interfaceImageColor.tinted(style_.highlightDelta, log_) : style_.interfaceImageColor;
}

void ConnectionOptionsViewController::tintIcons() {
  const NativeColor color = iconColor();
  tintImageView(*interfaceIndicatorView_, color);
  tintImageView(*homeOfficeImageView_, color);
}

// Moves the work to the main queue, so the link type is read when the queued block runs, not at
// the time of the call.
void ConnectionOptionsViewController::updateInterface() {
  std::weak_ptr<ConnectionOptionsViewController> weak = weak_from_this();
  environment_.mainQueue->post([weak] {
    if (auto self = weak.lock()) self->interfaceChanged();
  });
}

// Stores the new interface at once but shows it after kInterfaceUpdateDelay, passing along the
// value it replaced. Take USB dropping at 0 ms and returning at 100 ms: the first block runs at
// 250 ms with previous = usb, finds usb current and already shown, and stops; the second, at 350
// ms with previous = disconnected, redraws USB and restarts the quality timer.
void ConnectionOptionsViewController::interfaceChanged() {
  const Interface previous = interface_;
  interface_ = ConnectionOptions::interfaceForDataLinkType(currentDataLinkType());
  std::weak_ptr<ConnectionOptionsViewController> weak = weak_from_this();
  environment_.mainQueue->postAfter(kInterfaceUpdateDelay, [weak, previous] {
    if (auto self = weak.lock()) self->applyInterfaceUpdate(previous);
  });
}

// Without a connectivity node the type is 0, the same value that makes updateTitle use the default
// offset.
std::uint64_t ConnectionOptionsViewController::currentDataLinkType() const {
  return environment_.connectivity ? environment_.connectivity->currentDataLinkType() : 0;
}

void ConnectionOptionsViewController::applyInterfaceUpdate(Interface previous) {
  if (!widgetsAlive()) return;
  // An equal previous value is not enough to stop: the interface may be unchanged and yet never
  // have been drawn, in which case title and icon still have to be set.
  if (interface_ == previous && shownInterface_ == interface_) return;
  shownInterface_ = interface_;
  if (interface_ == Interface::disconnected) {
    quality_ = Quality::none;
    updateQualityIndicator();
  } else if (interface_ != previous && allowUpdateQualityPeriodically_) {
    // High is a provisional value for a new link; the first real reading comes with the timer's
    // first tick, five seconds later.
    quality_ = Quality::high;
    updateQualityIndicator();
    startQualityTimer();
  }
  updateTitle();
  const InterfaceLook look = lookOf(interface_);
  if (look.image != nullptr) {
    qualitySemaphoreView_->show();
    interfaceIndicatorView_->setImage(namedImage(QString::fromLatin1(look.image)));
    tintIcons();
  } else {
    interfaceIndicatorView_->setImage(std::nullopt);
    qualitySemaphoreView_->hide();
  }
}

void ConnectionOptionsViewController::updateTitle() {
  // The offset follows the raw link type, read afresh, while the title follows the stored
  // interface_.
  optionsButton_->renderingXOffset = currentDataLinkType() != 0 ? 46 : optionsButton_->defaultXOffset;
  optionsButton_->setTitle(QString::fromLatin1(lookOf(interface_).title));
}

void ConnectionOptionsViewController::startQualityTimer() {
  if (!allowUpdateQualityPeriodically_) return;
  // Each start gets a fresh flag. Reusing the cancelled one would stop the new ticks as well, and
  // leaving the old one uncancelled would let two chains of ticks run side by side.
  qualityUpdateTimer_.cancel();
  qualityUpdateTimer_ = platform::dispatch::Cancellable(std::make_shared<std::atomic<bool>>(false));
  scheduleQualityTick(qualityUpdateTimer_);
}

// Queues a single tick that queues the next one after its reading, so readings come about 5, 10
// and 15 seconds after the start. The chain ends when its flag is cancelled or the controller is
// gone; the timer is captured by value so that a tick checks its own chain's flag, not that of a
// later start.
void ConnectionOptionsViewController::scheduleQualityTick(platform::dispatch::Cancellable timer) {
  std::weak_ptr<ConnectionOptionsViewController> weak = weak_from_this();
  environment_.mainQueue->postAfter(kQualityUpdateInterval, [weak, timer] {
    auto self = weak.lock();
    if (!self || timer.isCancelled()) return;
    self->updateQualityFromStateSync();
    self->scheduleQualityTick(timer);
  });
}

void ConnectionOptionsViewController::updateQualityFromStateSync() {
  const std::uint64_t signal = environment_.connectivity ? environment_.connectivity->signalStrength() : 0;
  quality_ = ConnectionOptions::qualityForSignalStrength(signal, log_);
  updateQualityIndicator();
}

// Needs live widgets: setUp calls it right after binding, the other callers ask widgetsAlive
// first. The label is set before the button because the button takes its attributed text from the
// label. If no image is found, the previous icon stays.
void ConnectionOptionsViewController::updateEnvironmentLabel() {
  const bool home = environmentMode_ == Environment::home;
  homeOfficeLabel_->setStringValue(home ? QStringLiteral("Home") : QStringLiteral("Public"));
  optionsButton_->setHomeOfficeAttributedString(homeOfficeLabel_->attributedStringValue());
  if (auto image = namedImage(home ? QStringLiteral("environment-home") : QStringLiteral("environment-public"))) {
    homeOfficeImageView_->setImage(std::move(image));
    tintImageView(*homeOfficeImageView_, iconColor());
  }
}

void ConnectionOptionsViewController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system,
                                                             const std::string& keypath) {
  // Changes of other nodes are ignored. Past this check connectivity is not null, since it equals
  // the address of a live object.
  if (&system != environment_.connectivity.get()) return;
  // Asked once so that both log lines below share the answer. It affects logging alone; the state
  // is updated either way.
  const bool logged = alreadyLoggedByAnother(this, keypath);
  if (!logged) log_.write(QXLogLevel::Info, fmt::format("state sync updated: `{}`", keypath));
  if (keypath == kDirectLinkWifiPriorityEnabled) {
    // Nothing is redrawn for this key: the control does not display the preference and keeps it
    // for the next popover it opens.
    preferredWirelessMode_ = ConnectionOptions::preferredWirelessForPriority(
        environment_.connectivity->directLinkWifiPriorityEnabled(), log_);
  } else if (keypath == kOfficeMode) {
    environmentMode_ = ConnectionOptions::environmentForOfficeMode(environment_.connectivity->officeMode());
    if (widgetsAlive()) updateEnvironmentLabel();
  } else if (keypath == kCurrentDataLinkType) {
    const std::uint64_t raw = currentDataLinkType();
    if (!logged) {
      log_.write(QXLogLevel::Info, fmt::format("state sync dataLinkType: `{}`, interface: `{}`", raw,
                                               caseName(ConnectionOptions::interfaceForDataLinkType(raw))));
    }
    interfaceChanged();
  }
}

// Allows one popover at a time; after it closes, the next click builds a new one. A null sender
// anchors the popover to the whole view.
void ConnectionOptionsViewController::showOptionsButtonHandler(QAbstractButton* sender) {
  if (optionsPopoverVC_ && optionsPopoverVC_->isPresenting()) return;
  auto popover =
      ConnectionOptionsPopoverContentViewController::init(style_.popoverStyle, weak_from_this(), environment_);
  // Has to come before showing, because the popover reads this flag when it loads.
  popover->setShowHomePublicMode(showHomePublicMode_);
  popover->showRelativeTo(sender != nullptr ? static_cast<QWidget*>(sender) : view());
  // The setters only store a mode, so each is followed by the call that updates the buttons. This
  // comes after showing because the popover's outlets are null until it has loaded.
  popover->setPreferredWirelessMode(preferredWirelessMode_);
  popover->updatePreferredWirelessButtons();
  popover->setEnvironmentMode(environmentMode_);
  popover->updateEnvironmentButtons();
  // Keeps the popover's controller alive beyond this call and releases the one from the previous
  // opening.
  optionsPopoverVC_ = std::move(popover);
}

// A p2p choice is stored through the same mapping that is used for the node's priority value,
// while the value written to the node is derived from the user's choice itself.
void ConnectionOptionsViewController::preferredWirelessDidChange(PreferredWireless choice) {
  preferredWirelessMode_ =
      choice == PreferredWireless::p2p ? ConnectionOptions::preferredWirelessForPriority(true, log_) : choice;
  const bool write = ConnectionOptions::directLinkWifiPriorityForChoice(choice);
  log_.write(QXLogLevel::Info, fmt::format("requested p2p preferred: {}, p2p supported: {}, setting state sync to: {}",
                                           trueFalse(choice == PreferredWireless::p2p),
                                           trueFalse(ConnectionOptions::p2pAvailableOnOS()), trueFalse(write)));
  if (environment_.connectivity) environment_.connectivity->setDirectLinkWifiPriorityEnabled(write);
}

// The label changes at once, without waiting for the node to report the new mode. With no node the
// choice lives in this control alone.
void ConnectionOptionsViewController::environmentDidChange(Environment choice) {
  environmentMode_ = choice;
  if (widgetsAlive()) updateEnvironmentLabel();
  log_.write(QXLogLevel::Info, fmt::format("environment mode changed to: {}", caseName(choice)));
  if (environment_.connectivity)
    environment_.connectivity->setOfficeMode(ConnectionOptions::officeModeForChoice(choice));
}

// Takes over the popover's closing values so that the label and the next popover match them. It
// writes nothing to the node; that belongs to the two change calls above.
void ConnectionOptionsViewController::popoverDidClose(bool p2pPreferred, bool publicSpace) {
  preferredWirelessMode_ = ConnectionOptions::preferredWirelessForPriority(p2pPreferred, log_);
  environmentMode_ = publicSpace ? Environment::publicSpace : Environment::home;
  if (widgetsAlive()) updateEnvironmentLabel();
}

}  // namespace app::connection_options

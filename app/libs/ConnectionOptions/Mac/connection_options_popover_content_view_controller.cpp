/*
 * Builds the connection popover on first use and keeps two pairs of rows, preferred wireless and
 * environment, in step with the connectivity node. A click checks its row and tells the delegate;
 * nothing is written to the node here. Changes come back through systemDidChangeKeypath(), which
 * stores the new mode and checks the rows again. The window's show and hide events drive the
 * presenting flag and the closing report. The callbacks hold the controller weakly and observing
 * needs a shared pointer to it, so a shared_ptr must own the controller before the popover is
 * loaded.
 */
#include "app/libs/ConnectionOptions/Mac/connection_options_popover_content_view_controller.h"
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"

#include <QPalette>
#include <functional>

#include "ui_connection_options_popover_content_view_controller.h"

namespace app::connection_options {

using ConnectionOptions::Environment;
using ConnectionOptions::PreferredWireless;
using framework::foundation::QXLogLevel;

namespace {

constexpr const char* kPopoverInterfaceFile = "connection_options_popover_content_view_controller.ui";

// The popup frame: dark, closed by a click elsewhere, and telling its owner when it shows and hides.
class PopoverWindow final : public QWidget {
 public:
  // Without a parent no other widget deletes it, so the controller's destructor does.
  PopoverWindow() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(dark);
    setAutoFillBackground(true);
  }
  std::function<void()> willShow;
  std::function<void()> willClose;

 protected:
  void showEvent(QShowEvent* event) override {
    if (willShow) willShow();
    QWidget::showEvent(event);
  }
  void hideEvent(QHideEvent* event) override {
    // Runs for a click elsewhere as well as for close(), so both ways out report alike.
    if (willClose) willClose();
    QWidget::hideEvent(event);
  }
};

// The section titles, subtitles and labels take their matching line height when there is one.
void matchLineHeight(TextField& field, double adjustment, const framework::foundation::QXLogWriter& log) {
  if (auto matching = withMatchingLineHeight(fontHolderOf(&field), field.attributedStringValue(), adjustment, log)) {
    field.setAttributedStringValue(std::move(*matching));
  }
}

}  // namespace

ConnectionOptionsPopoverContentView::ConnectionOptionsPopoverContentView(QWidget* parent) : QWidget(parent) {}

void ConnectionOptionsPopoverContentView::didMoveToFrame(QWidget* frame) {
  if (frame == nullptr || popoverBackground_) return;
  auto* background = new QWidget(frame);
  background->setObjectName(QStringLiteral("popoverBackground"));
  // Size and colour are read here, which is why load() makes this call after setUp() has set the
  // style and resized the window.
  background->setGeometry(frame->rect());
  if (style_) {
    QPalette palette = background->palette();
    palette.setColor(QPalette::Window, toQColor(style_->backgroundColor));
    background->setPalette(palette);
    background->setAutoFillBackground(true);
  }
  background->lower();
  background->show();
  popoverBackground_ = background;
}

// The empty handlers leave the events accepted; QWidget's own would ignore them and pass them on
// to the popup behind.
void ConnectionOptionsPopoverContentView::mousePressEvent(QMouseEvent*) {}
void ConnectionOptionsPopoverContentView::mouseReleaseEvent(QMouseEvent*) {}
void ConnectionOptionsPopoverContentView::mouseMoveEvent(QMouseEvent*) {}

std::shared_ptr<ConnectionOptionsPopoverContentViewController> ConnectionOptionsPopoverContentViewController::init(
    Style style, std::weak_ptr<ConnectionOptionsPopoverContentDelegate> delegate,
    ConnectionOptionsEnvironment environment) {
  // make_shared gives the ownership that load() and setUp() rely on: without it shared_from_this()
  // throws and the callbacks never reach the controller.
  return std::make_shared<ConnectionOptionsPopoverContentViewController>(std::move(style), std::move(delegate),
                                                                         std::move(environment));
}

// The log is built from the resolved environment, so environment_ has to be declared before log_
// in the class.
ConnectionOptionsPopoverContentViewController::ConnectionOptionsPopoverContentViewController(
    Style style, std::weak_ptr<ConnectionOptionsPopoverContentDelegate> delegate,
    ConnectionOptionsEnvironment environment)
    : style_(std::move(style)),
      delegate_(std::move(delegate)),
      environment_(environment.resolved()),
      log_(environment_.logSink),
      checkmarkImage_(namedImage(QStringLiteral("MenuStateCellTick"))) {}

ConnectionOptionsPopoverContentViewController::~ConnectionOptionsPopoverContentViewController() {
  if (observing_ && environment_.connectivity) {
    // The observer records hold this object weakly; expired ones are pruned by the node.
    environment_.connectivity->pruneObservers();
  }
  // The callbacks are dropped before the window goes, so a hide during its deletion cannot report
  // to the delegate; a popover that was never loaded is null and both steps do nothing.
  if (auto* window = dynamic_cast<PopoverWindow*>(popover_.data())) {
    window->willShow = nullptr;
    window->willClose = nullptr;
  }
  delete popover_.data();
}

QWidget* ConnectionOptionsPopoverContentViewController::popover() {
  if (!popover_) load();
  return popover_;
}

ConnectionOptionsPopoverContentView* ConnectionOptionsPopoverContentViewController::contentView() {
  popover();
  return contentView_;
}

void ConnectionOptionsPopoverContentViewController::load() {
  auto* window = new PopoverWindow;
  popover_ = window;
  std::weak_ptr<ConnectionOptionsPopoverContentViewController> weak = weak_from_this();
  window->willShow = [weak] {
    if (auto self = weak.lock()) self->popoverWillShow();
  };
  window->willClose = [weak] {
    if (auto self = weak.lock()) self->popoverWillClose();
  };
  auto* content = new ConnectionOptionsPopoverContentView(window);
  Ui::ConnectionOptionsPopoverContentViewController form;
  // The texts are localized before setUp() runs, because that copies them into styled strings and
  // upper-cases the section titles; a text replaced later would not show.
  form.setupUi(content);
  ::app::libs::l10n::QXL10nLocalizeTree(content);
  contentView_ = content;
  bindOutlets(content);
  setUp();
  content->didMoveToFrame(window);
}

void ConnectionOptionsPopoverContentViewController::bindOutlets(QWidget* root) {
  // Names must match the object names of the interface file; the first one missing or of another
  // class throws std::runtime_error, so setUp() can use the pointers without checks.
  const auto* file = kPopoverInterfaceFile;
  environmentTitle_ = outlet<TextField>(root, "environmentTitle", file);
  preferredWirelessTitle_ = outlet<TextField>(root, "preferredWirelessTitle", file);
  preferredWirelessContainer_ = outlet<QWidget>(root, "preferredWirelessContainer", file);
  environmentContainer_ = outlet<QWidget>(root, "environmentContainer", file);
  preferredWirelessDividerView_ = outlet<QWidget>(root, "preferredWirelessDividerView", file);
  environmentDividerView_ = outlet<QWidget>(root, "environmentDividerView", file);
  p2pUnsupported_ = outlet<ConnectionOptionsButton>(root, "p2pUnsupported", file);
  p2pConnectivityDisabledButton_ =
      outlet<COPopoverContentPreferenceButton>(root, "p2pConnectivityDisabledButton", file);
  p2pButton_ = outlet<COPopoverContentPreferenceButton>(root, "p2pButton", file);
  wifiButton_ = outlet<COPopoverContentPreferenceButton>(root, "wifiButton", file);
  homeButton_ = outlet<COPopoverContentPreferenceButton>(root, "homeButton", file);
  publicButton_ = outlet<COPopoverContentPreferenceButton>(root, "publicButton", file);
  p2pImageView_ = outlet<ImageView>(root, "p2pImageView", file);
  wifiImageView_ = outlet<ImageView>(root, "wifiImageView", file);
  environmentHomeImageView_ = outlet<ImageView>(root, "environmentHomeImageView", file);
  environmentPublicImageView_ = outlet<ImageView>(root, "environmentPublicImageView", file);
  homeSubtitle_ = outlet<TextField>(root, "homeSubtitle", file);
  publicSubtitle_ = outlet<TextField>(root, "publicSubtitle", file);
  wiredPreferredTitle_ = outlet<TextField>(root, "wiredPreferredTitle", file);
  preferredWirelessTitleVerticalConstraint_.emplace(preferredWirelessTitle_, LayoutConstraint::Attribute::top);
}

void ConnectionOptionsPopoverContentViewController::setUp() {
  const HomePublicMetrics& metrics = showHomePublicMode_ ? homePublicMetricsDefault : homePublicMetricsHidden;
  preferredWirelessTitleVerticalConstraint_->setConstant(metrics.preferredWirelessVerticalConstraintHeight);
  contentView_->setGeometry(QRect(contentView_->pos(), metrics.contentViewSize.toSize()));
  popover_->resize(metrics.contentViewSize.toSize());

  contentView_->setStyle(style_);

  for (QAbstractButton* notice : {static_cast<QAbstractButton*>(p2pUnsupported_.data()),
                                  static_cast<QAbstractButton*>(p2pConnectivityDisabledButton_.data())}) {
    // The notices only inform: they take no clicks and stay hidden until
    // updatePreferredWirelessButtons() picks one.
    notice->setEnabled(false);
    notice->hide();
  }

  for (QWidget* container : {preferredWirelessContainer_.data(), environmentContainer_.data()}) {
    // The section's rounded border: drawn by the style sheet, clipped by the container.
    container->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the border off the container's children. HexArgb puts alpha
    // first, so an opaque red reads #ffff0000.
    container->setStyleSheet(
        QStringLiteral("#%1 { border: 1px solid %2; border-radius: 10px; }")
            .arg(container->objectName(), toQColor(style_.sectionBorderColor).name(QColor::HexArgb)));
  }

  const std::optional<QImage> checkmark =
      checkmarkImage_ ? std::optional<QImage>(tintedImage(*checkmarkImage_, ConnectionOptions::accentColor()))
                      : std::nullopt;
  const std::pair<COPopoverContentPreferenceButton*, ImageView*> rows[] = {
      {p2pButton_, p2pImageView_},
      {wifiButton_, wifiImageView_},
      {homeButton_, environmentHomeImageView_},
      {publicButton_, environmentPublicImageView_}};
  for (const auto& [button, icon] : rows) {
    button->setStyle(style_.buttonStyle);
    button->setSelectedImage(checkmark);
    if (auto matching = withMatchingLineHeight(fontHolderOf(button), button->attributedTitle(), 0, log_)) {
      button->setAttributedTitle(std::move(*matching));
    }
  }
  // The icons need their images before the loop below tints them, as a view without an image has
  // nothing to tint.
  p2pImageView_->setImage(namedImage(QStringLiteral("p2p-connected")));
  wifiImageView_->setImage(namedImage(QStringLiteral("wifi-connected")));
  environmentHomeImageView_->setImage(namedImage(QStringLiteral("environment-home")));
  environmentPublicImageView_->setImage(namedImage(QStringLiteral("environment-public")));
  for (const auto& [button, icon] : rows) {
    button->setSecondaryImageView(icon);
    button->tintSecondaryImage();
  }

  for (TextField* title : {preferredWirelessTitle_.data(), environmentTitle_.data()}) {
    // The order matters: the colour is stored first, setStringValue() rebuilds the styled text
    // with it, and the line height comes last because that rebuild drops it. A font 14 high gets
    // lines of 11.
    title->setTextColor(style_.sectionTitleColor);
    title->setStringValue(title->stringValue().toUpper());
    matchLineHeight(*title, -3, log_);
  }

  for (QWidget* divider : {preferredWirelessDividerView_.data(), environmentDividerView_.data()}) {
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, toQColor(style_.sectionBorderColor));
    divider->setPalette(palette);
    divider->setAutoFillBackground(true);
  }

  for (TextField* subtitle : {homeSubtitle_.data(), publicSubtitle_.data()}) {
    subtitle->setTextColor(style_.subtitleColor);
    matchLineHeight(*subtitle, 0, log_);
  }
  // Without a colour of its own it took the window's text colour, white on the light popover.
  wiredPreferredTitle_->setTextColor(style_.subtitleColor);
  matchLineHeight(*wiredPreferredTitle_, 0, log_);

  // The weak handle keeps a row from owning the controller that owns the window. The clicked
  // signal, unlike toggled, is not sent by setChecked(), so updates from the node do not reach the
  // delegate as choices.
  std::weak_ptr<ConnectionOptionsPopoverContentViewController> weak = weak_from_this();
  for (COPopoverContentPreferenceButton* button : {p2pButton_.data(), wifiButton_.data()}) {
    QObject::connect(button, &QAbstractButton::clicked, button, [weak, button] {
      if (auto self = weak.lock()) self->preferredWirelessChanged(button);
    });
  }
  for (COPopoverContentPreferenceButton* button : {homeButton_.data(), publicButton_.data()}) {
    QObject::connect(button, &QAbstractButton::clicked, button, [weak, button] {
      if (auto self = weak.lock()) self->homeOfficeChanged(button);
    });
  }

  if (environment_.connectivity) {
    // Registered last, when the rows exist to be updated. observing_ tells the destructor that
    // there are records to prune.
    environment_.connectivity->addObserver(shared_from_this(), kDirectLinkWifiPriorityEnabled);
    environment_.connectivity->addObserver(shared_from_this(), kOfficeMode);
    observing_ = true;
  }
}

void ConnectionOptionsPopoverContentViewController::showRelativeTo(QWidget* anchor) {
  QWidget* window = popover();
  const QSize size = window->size();
  // The popover sits on the anchor's top edge, centred: with an anchor 100 wide at (500, 800) on
  // screen and a popover of 300 by 200, this point is (550, 800) and the window moves to (400,
  // 600).
  const QPoint topCentre = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
  window->move(topCentre.x() - size.width() / 2, topCentre.y() - size.height());
  window->show();
}

void ConnectionOptionsPopoverContentViewController::close() {
  // Hiding a shown window sends the hide event, which runs popoverWillClose(); a popover not
  // loaded yet is not built for this.
  if (popover_) popover_->hide();
}

void ConnectionOptionsPopoverContentViewController::updatePreferredWirelessButtons() {
  // The rows are null until load() binds them; the mode stays stored meanwhile.
  if (!p2pButton_) return;
  const bool available = ConnectionOptions::p2pAvailableOnOS();
  const bool enabled = environment_.p2pConnectivityEnabled && environment_.p2pConnectivityEnabled();
  const bool wanted = preferredWirelessMode_ == PreferredWireless::p2p;
  log_.write(QXLogLevel::Info, fmt::format("didset popover's preferred wireless mode: {}, p2p connectivity enabled: {}",
                                           caseName(preferredWirelessMode_), trueFalse(enabled)));
  // Three outcomes: with support and the layer on, the p2p row shows and follows the mode; without
  // support, the unsupported notice replaces it, whatever the switch says; with support but the
  // layer off, the disabled notice replaces it. In the last two Wi-Fi is checked even when p2p is
  // the stored mode, which is left as it is.
  if (enabled || !available) {
    p2pButton_->setChecked(available && wanted);
    p2pButton_->setHidden(!available);
    p2pUnsupported_->setVisible(!available);
    p2pConnectivityDisabledButton_->hide();
    wifiButton_->setChecked(!p2pButton_->isChecked());
  } else {
    p2pButton_->setChecked(false);
    p2pButton_->hide();
    p2pUnsupported_->hide();
    p2pConnectivityDisabledButton_->show();
    wifiButton_->setChecked(true);
  }
  // The icon's colour depends on the checked state, so tinting follows the changes above.
  p2pButton_->tintSecondaryImage();
  wifiButton_->tintSecondaryImage();
}

void ConnectionOptionsPopoverContentViewController::updateEnvironmentButtons() {
  if (!homeButton_) return;
  homeButton_->setChecked(environmentMode_ == Environment::home);
  publicButton_->setChecked(environmentMode_ == Environment::publicSpace);
  homeButton_->tintSecondaryImage();
  publicButton_->tintSecondaryImage();
}

namespace {

// Turns both rows of a section off, then the clicked one on; false when the sender is no row.
bool checkOnly(QAbstractButton* sender, COPopoverContentPreferenceButton& first,
               COPopoverContentPreferenceButton& second) {
  // Clearing both first also settles a click on the row already on: Qt toggles a checkable button
  // off before sending clicked, and this turns it on again.
  for (COPopoverContentPreferenceButton* row : {&first, &second}) {
    row->setChecked(false);
    row->tintSecondaryImage();
  }
  // The cast checks the class, not the pair, so callers must connect each handler to its own two
  // rows.
  auto* row = dynamic_cast<COPopoverContentPreferenceButton*>(sender);
  if (row == nullptr) return false;
  row->setChecked(true);
  row->tintSecondaryImage();
  return true;
}

std::string_view buttonState(const QAbstractButton& button) { return button.isChecked() ? "1" : "0"; }

}  // namespace

void ConnectionOptionsPopoverContentViewController::preferredWirelessChanged(QAbstractButton* sender) {
  if (!checkOnly(sender, *p2pButton_, *wifiButton_)) return;
  log_.write(QXLogLevel::Info, fmt::format("preferred wireless \u2013\u00a0p2p: {}, wireless: {}",
                                           buttonState(*p2pButton_), buttonState(*wifiButton_)));
  // The stored mode is not touched here; it changes when the node reports the key. A repeated
  // click on the same row is reported again.
  if (auto delegate = delegate_.lock()) {
    delegate->preferredWirelessDidChange(p2pButton_->isChecked() ? PreferredWireless::p2p : PreferredWireless::wifi);
  }
}

void ConnectionOptionsPopoverContentViewController::homeOfficeChanged(QAbstractButton* sender) {
  if (!checkOnly(sender, *homeButton_, *publicButton_)) return;
  if (auto delegate = delegate_.lock()) {
    // The row just clicked is the only one on, so testing one of the pair tells which it was.
    delegate->environmentDidChange(homeButton_->isChecked() ? Environment::home : Environment::publicSpace);
  }
}

void ConnectionOptionsPopoverContentViewController::popoverWillShow() { isPresenting_ = true; }

void ConnectionOptionsPopoverContentViewController::popoverWillClose() {
  isPresenting_ = false;
  // Read from the rows rather than the stored modes, so the delegate gets the choice as last
  // shown.
  if (auto delegate = delegate_.lock()) delegate->popoverDidClose(p2pButton_->isChecked(), publicButton_->isChecked());
}

void ConnectionOptionsPopoverContentViewController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system,
                                                                           const std::string& keypath) {
  // Other nodes are ignored. Without a connectivity node no address matches either, so the code
  // below can dereference it.
  if (&system != environment_.connectivity.get()) return;
  if (keypath == kOfficeMode) {
    // The notice carries only the key, so the value is read from the node again.
    environmentMode_ = ConnectionOptions::environmentForOfficeMode(environment_.connectivity->officeMode());
    updateEnvironmentButtons();
  } else if (keypath == kDirectLinkWifiPriorityEnabled) {
    preferredWirelessMode_ =
        environment_.connectivity->directLinkWifiPriorityEnabled() ? PreferredWireless::p2p : PreferredWireless::wifi;
    updatePreferredWirelessButtons();
  }
}

}  // namespace app::connection_options

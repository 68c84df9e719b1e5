/*
 * Runs the pane that offers Wi-Fi or a cable as ways to connect: it finds its form's widgets by
 * name, keeps the Wi-Fi texts in step with the office mode, and moves and fades its parts in and
 * out. setupUI records where the dog and hero rest before buildInAnimationInit displaces them, and
 * buildInAnimation brings them back to those frames, so the three must run in that order. A
 * boarding context selects the short sheet build-in; without one a longer introduction plays and
 * ends in the same sheet. Observation begun in viewDidLoad lasts until shutdown.
 */
#include "app/libs/ServerBoardingUI_v2/ConnectPanes/Connect/qx_connect_view_controller.h"

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "ui_QXConnectViewController.h"

#include <algorithm>

namespace app::server_boarding::connect_panes {

using interface_helpers::QXAppearanceMac;
using tessaron_panes::alphaOf;
using tessaron_panes::animateAlpha;
using tessaron_panes::animateFrame;
using tessaron_panes::outlet;
using tessaron_panes::QXPaneTime;
using tessaron_panes::setAlpha;

namespace {

constexpr const char* kOfficeMode = "officeMode";
constexpr QXPaneTime kNone{0, 0};
constexpr QXPaneTime kSheet{0.25, 0.05};
constexpr QXPaneTime kIntroMove{0.5, 0.1};
constexpr QXPaneTime kIntroMoveDelay{0.1, 0.02};
constexpr QXPaneTime kDogDelay{0.25, 0.05};
constexpr QXPaneTime kFade{0.15, 0.03};
constexpr QXPaneTime kTitleDelay{0.4, 0.08};
constexpr QXPaneTime kSubtitleDelay{0.5, 0.1};
constexpr QXPaneTime kButtonsDelay{0.6, 0.12};
// Goes through sheetDelay() before use, so the sheet starts at 0.7 or 0.14, just after the
// buttons' 0.6 or 0.12, and not at 1.4.
constexpr double kIntroSheetDelay = 1.4;
constexpr int kSheetSlide = 200;
constexpr int kDogY = 246;

// The sheet's own delays are fractions of the one it is given.
QXPaneTime sheetDelay(double delay) { return {delay * 0.5, delay * 0.1}; }

}  // namespace

// Fills in a copy what the caller left empty, so setupUI() can call p2pAvailable without testing
// it.
QXConnectEnvironment QXConnectEnvironment::resolved() const {
  QXConnectEnvironment out = *this;
  out.manualWiFi = manualWiFi.resolved();
  if (!out.p2pAvailable) out.p2pAvailable = [] { return connection_options::ConnectionOptionsViewController::P2PAvailableOnOS(); };
  return out;
}

// The base class gets the boarding part as the caller passed it; connect_ keeps the resolved copy.
// The form object may die with the lambda, because setupUi() makes the widgets children of the
// view, where awakeFromNib() finds them by name.
QXConnectViewController::QXConnectViewController(QXConnectEnvironment environment)
    : QXBoardingViewController(
          "QXConnectViewController",
          [](QWidget* view) {
            Ui::QXConnectViewController form;
            form.setupUi(view);
          },
          environment.manualWiFi.panes.boarding),
      connect_(environment.resolved()) {}

// The node holds its observers weakly, so a released pane drops out by itself.
QXConnectViewController::~QXConnectViewController() = default;

// Needs a shared_ptr that already owns the pane: shared_from_this() throws otherwise, so the
// constructor and destructor can't use this.
std::shared_ptr<QXConnectViewController> QXConnectViewController::self() {
  return std::static_pointer_cast<QXConnectViewController>(shared_from_this());
}

void QXConnectViewController::awakeFromNib() {
  QWidget* root = view();
  radioSignalView_ = outlet<tessaron_panes::QXRadioSignalView>(root, "radioSignalView");
  dogImageView_ = outlet<QLabel>(root, "dogImageView");
  wifiInfoView_ = outlet<QWidget>(root, "wifiInfoView");
  wifiTitleLabel_ = outlet<QLabel>(root, "wifiTitleLabel");
  wifiSubtitleLabel_ = outlet<QLabel>(root, "wifiSubtitleLabel");
  orView_ = outlet<QWidget>(root, "orView");
  usbInfoView_ = outlet<QWidget>(root, "usbInfoView");
  manualWiFiButton_ = outlet<QAbstractButton>(root, "manualWiFiButton");
  moreInfoButton_ = outlet<QXBoardingLinkButton>(root, "moreInfoButton");
  usbCableLabel_ = outlet<QLabel>(root, "usbCableLabel");
  if (manualWiFiButton_) {
    // With the button as context object, Qt drops the connection when the button is destroyed.
    QObject::connect(manualWiFiButton_, &QAbstractButton::clicked, manualWiFiButton_, [this] { manualWiFiButtonAction(); });
  }
  if (moreInfoButton_) {
    QObject::connect(moreInfoButton_, &QAbstractButton::clicked, moreInfoButton_, [this] { moreInfoButtonAction(); });
  }
  QXBoardingViewController::awakeFromNib();
}

void QXConnectViewController::viewDidLoad() {
  QXBoardingViewController::viewDidLoad();
  if (connect_.manualWiFi.connectivity) {
    connect_.manualWiFi.connectivity->addObserver(self(), kOfficeMode);
    // Records that the observer was really added, so shutdown() removes it once, and not at all
    // without a connectivity system.
    observing_ = true;
  }
  setWifiLabels();
}

// Reads the mode afresh, since it also answers office mode changes. In office mode the title's key
// is serverBoardingConnect/officeMode/wifiTitle; otherwise, or with no connectivity system, it is
// serverBoardingConnect/wifiTitle. New texts may need more room, hence fitTexts() last.
void QXConnectViewController::setWifiLabels() {
  const bool office = connect_.manualWiFi.connectivity && connect_.manualWiFi.connectivity->officeMode();
  const std::string prefix = office ? "serverBoardingConnect/officeMode/" : "serverBoardingConnect/";
  const auto& localized = environment().localized;
  if (wifiTitleLabel_) wifiTitleLabel_->setText(QString::fromStdString(localized(prefix + "wifiTitle")));
  if (wifiSubtitleLabel_) wifiSubtitleLabel_->setText(QString::fromStdString(localized(prefix + "wifiSubtitle")));
  fitTexts();
}

// Neither widget shrinks here: after a long text is replaced by a shorter one, the larger size
// stays.
void QXConnectViewController::fitTexts() {
  if (moreInfoButton_) moreInfoButton_->resize(moreInfoButton_->size().expandedTo(moreInfoButton_->sizeHint()));
  if (!wifiInfoView_ || !wifiSubtitleLabel_ || !orView_) return;
  // heightForWidth() gives -1 for a label that doesn't wrap; the current height then wins.
  const int subtitleHeight = std::max(wifiSubtitleLabel_->height(), wifiSubtitleLabel_->heightForWidth(wifiSubtitleLabel_->width()));
  wifiSubtitleLabel_->resize(wifiSubtitleLabel_->width(), subtitleHeight);
  const int sheetHeight = wifiSubtitleLabel_->y() + subtitleHeight;
  constexpr int kGapAboveOr = 2;
  // The sheet's bottom stays 2 above the "or" line and its top rises. With that line at y 300 and
  // a subtitle at y 30 that is 56 tall, the sheet is 86 tall and starts at 300 - 2 - 86 = 212.
  wifiInfoView_->setGeometry(wifiInfoView_->x(), orView_->y() - kGapAboveOr - sheetHeight, wifiInfoView_->width(),
                             sheetHeight);
}

void QXConnectViewController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system,
                                                     const std::string& keypath) {
  // Both the sender and the keypath must match, so the same keypath from another system changes
  // nothing.
  if (&system == connect_.manualWiFi.connectivity.get() && keypath == kOfficeMode) setWifiLabels();
}

void QXConnectViewController::setupUI() {
  QXBoardingViewController::setupUI();
  // Taken while the dog and hero still stand where the form put them; the introduction later
  // animates back to these frames.
  if (dogImageView_) dogFrame_ = dogImageView_->geometry();
  if (heroImageView()) heroFrame_ = heroImageView()->geometry();
  if (radioSignalView_) {
    radioSignalView_->setMainQueue(environment().mainQueue);
    radioSignalView_->setCenterOffset({0.75, -0.5});
  }
  if (moreInfoButton_ && subtitleTextField()) moreInfoButton_->setTextColor(subtitleTextField()->textColor());
  if (QXBoardingLightButton* support = supportButton()) {
    // Half the height as radius gives fully round ends, such as 14 for a button 28 tall.
    support->setCornerRadius(support->height() / 2.0);
    if (QXBoardingEdition::current().vexa) support->applyAlternateVexaStyle();
  }
  // Back lies on the red end of the hero, where a white title without a ground of its own reads
  // under 4.5:1.
  if (auto* back = dynamic_cast<QXBoardingLightButton*>(backButton()); back && QXBoardingEdition::current().drawing) {
    back->setFillColor(QXAppearanceMac::boardingDarkColor());
  }
  if (usbCableLabel_) usbCableLabel_->setHidden(!connect_.p2pAvailable());
}

void QXConnectViewController::shutdown() {
  QXBoardingViewController::shutdown();
  if (radioSignalView_) radioSignalView_->stopAnimation();
  // The flag also vouches for the pointer, as it is set only when connectivity exists, and it
  // makes a second shutdown() skip the removal.
  if (observing_) {
    connect_.manualWiFi.connectivity->removeObserver(self(), kOfficeMode);
    observing_ = false;
  }
}

void QXConnectViewController::moreInfoButtonAction() { invokeTarget(moreInfoTarget_, this); }

// The target is told first in either case. Without a boarding context or a pane delegate nothing
// is pushed, and the target's action is the whole effect.
void QXConnectViewController::manualWiFiButtonAction() {
  invokeTarget(manualWiFiTarget_, this);
  if (!boardingContext()) return;
  if (auto delegate = paneDelegate()) {
    // Hands on the resolved environment, so both panes work with the same connectivity system.
    delegate->pushTemporaryPane(std::make_shared<QXManualWiFiViewController>(connect_.manualWiFi), this);
  }
}

// The lambda locks the pane only when the animations run; if the pane is gone by then, they are
// skipped. The completion is passed on unguarded, so one that touches the pane has to lock it
// itself.
void QXConnectViewController::animate(QXPaneTime duration, QXPaneTime delay,
                                      std::function<void(QXConnectViewController&)> animations,
                                      std::function<void()> completion) {
  const bool fast = connect_.manualWiFi.panes.fastAnimations();
  std::weak_ptr<QXConnectViewController> weak = self();
  connect_.manualWiFi.panes.animateViews(
      duration.pick(fast), delay.pick(fast),
      [weak, animations = std::move(animations)] {
        if (auto pane = weak.lock()) animations(*pane);
      },
      std::move(completion));
}

// With a boarding context just the more-info link is hidden and the sheet prepared. Otherwise
// everything the introduction will reveal is made transparent first, and the dog and hero go to
// their starting places.
void QXConnectViewController::buildInAnimationInit() {
  if (boardingContext()) {
    if (moreInfoButton_) moreInfoButton_->setHidden(true);
  } else {
    if (radioSignalView_) radioSignalView_->stopAnimation();
    // Must be read before the loop below sets the subtitle to 0, since the introduction fades back
    // to this value rather than to 1.
    subtitleAlpha_ = alphaOf(subtitleTextField());
    for (QWidget* faded : {static_cast<QWidget*>(titleTextField()), static_cast<QWidget*>(subtitleTextField()),
                           static_cast<QWidget*>(supportButton()), static_cast<QWidget*>(backButton()),
                           static_cast<QWidget*>(moreInfoButton_.data()), wifiInfoView_.data(), orView_.data(),
                           usbInfoView_.data()}) {
      setAlpha(faded, 0);
    }
    // Centres the dog across the view: in a view 920 wide, a dog 200 wide starts at x 460 - 100 =
    // 360.
    if (dogImageView_) dogImageView_->move(view()->width() / 2 - dogImageView_->width() / 2, kDogY);
    // One past the right edge, so the hero is wholly outside the view and slides in from there.
    if (QLabel* hero = heroImageView()) hero->move(view()->width() + 1, hero->y());
  }
  buildInAnimationSheetInit();
}

// Takes the present geometry as the resting frames, then shifts the sheets away from them. Call it
// once per build-in: run again before the sheets are back, it would record the shifted places as
// the resting ones.
void QXConnectViewController::buildInAnimationSheetInit() {
  if (wifiInfoView_) wifiInfoFrame_ = wifiInfoView_->geometry();
  if (orView_) orFrame_ = orView_->geometry();
  if (usbInfoView_) usbInfoFrame_ = usbInfoView_->geometry();
  // Widgets count y downwards: "up" is a smaller y.
  if (wifiInfoView_) wifiInfoView_->move(wifiInfoFrame_.x(), wifiInfoFrame_.y() - kSheetSlide);
  if (usbInfoView_) usbInfoView_->move(usbInfoFrame_.x(), usbInfoFrame_.y() + kSheetSlide);
  // Restores what buildOutAnimation() faded to 0. The introduction is left out because it needs
  // these widgets transparent until their own fades.
  if (boardingContext()) {
    for (QWidget* shown : {static_cast<QWidget*>(titleTextField()), static_cast<QWidget*>(subtitleTextField()),
                           static_cast<QWidget*>(nextButton()), static_cast<QWidget*>(supportButton()),
                           static_cast<QWidget*>(moreInfoButton_.data()), static_cast<QWidget*>(backButton())}) {
      setAlpha(shown, 1);
    }
  }
}

// The delay is scaled by sheetDelay(): 1.4 becomes 0.7 or 0.14 for the two sheets, and 1.6 becomes
// 0.8 or 0.16 for the "or" line. The line therefore starts 0.1 or 0.02 later, not 0.2, and as the
// last to end it carries the caller's completion.
void QXConnectViewController::buildInAnimationSheetWithDelay(double delay, std::function<void()> completion) {
  std::weak_ptr<QXConnectViewController> weak = self();
  animate(
      kSheet, sheetDelay(delay),
      [](QXConnectViewController& pane) {
        animateFrame(pane.wifiInfoView_, pane.wifiInfoFrame_);
        animateFrame(pane.usbInfoView_, pane.usbInfoFrame_);
        animateAlpha(pane.wifiInfoView_, 1);
        animateAlpha(pane.usbInfoView_, 1);
      },
      [weak] {
        auto pane = weak.lock();
        // The ring waits for the sheets to arrive, and starts only if the pane still lives.
        if (pane && pane->radioSignalView_) pane->radioSignalView_->startAnimation();
      });
  animate(
      kSheet, sheetDelay(delay + 0.2), [](QXConnectViewController& pane) { animateAlpha(pane.orView_, 1); },
      std::move(completion));
}

void QXConnectViewController::buildInAnimation(std::function<void()> completion) {
  if (boardingContext()) {
    // The sheet's duration doubles as its delay here: 0.25 turns into the pair 0.125 and 0.025,
    // from which animate() picks again.
    buildInAnimationSheetWithDelay(kSheet.pick(connect_.manualWiFi.panes.fastAnimations()), std::move(completion));
    return;
  }
  std::weak_ptr<QXConnectViewController> weak = self();
  animate(
      kIntroMove, kIntroMoveDelay,
      [](QXConnectViewController& pane) {
        if (pane.dogImageView_) {
          QRect frame = pane.dogImageView_->geometry();
          // Changes x alone, so the dog first moves sideways at its starting height; the next
          // group takes it to its full resting frame.
          frame.moveLeft(pane.dogFrame_.x());
          animateFrame(pane.dogImageView_, frame);
        }
        animateFrame(pane.heroImageView(), pane.heroFrame_);
      },
      [weak, completion = std::move(completion)]() mutable {
        auto pane = weak.lock();
        if (!pane) return;
        // These groups are all scheduled at once when the first move ends, so their delays count
        // from that moment: dog 0.25, title 0.4, subtitle 0.5, buttons 0.6, sheet 0.7, or a fifth
        // of each when fast.
        pane->animate(kIntroMove, kDogDelay,
                      [](QXConnectViewController& p) { animateFrame(p.dogImageView_, p.dogFrame_); }, nullptr);
        pane->animate(kFade, kTitleDelay, [](QXConnectViewController& p) { animateAlpha(p.titleTextField(), 1); },
                      nullptr);
        pane->animate(
            kFade, kSubtitleDelay,
            [](QXConnectViewController& p) {
              animateAlpha(p.subtitleTextField(), p.subtitleAlpha_);
              // The link shares the subtitle's alpha so the two stay equally faint.
              animateAlpha(p.moreInfoButton_, p.subtitleAlpha_);
            },
            nullptr);
        pane->animate(
            kFade, kButtonsDelay,
            [](QXConnectViewController& p) {
              animateAlpha(p.backButton(), 1);
              animateAlpha(p.supportButton(), 1);
            },
            nullptr);
        // The completion travels with the sheet because its "or" line ends last, at 0.8 + 0.25 =
        // 1.05, while the dog and the buttons are done at 0.75.
        pane->buildInAnimationSheetWithDelay(kIntroSheetDelay, std::move(completion));
      });
}

// Fades without moving anything, so the widgets keep their resting frames for the next build-in.
void QXConnectViewController::buildOutAnimation(std::function<void()> completion) {
  animate(
      kSheet, kNone,
      [](QXConnectViewController& pane) {
        if (pane.radioSignalView_) pane.radioSignalView_->stopAnimation();
        for (QWidget* faded :
             {static_cast<QWidget*>(pane.titleTextField()), static_cast<QWidget*>(pane.subtitleTextField()),
              static_cast<QWidget*>(pane.nextButton()), static_cast<QWidget*>(pane.supportButton()),
              static_cast<QWidget*>(pane.moreInfoButton_.data()), static_cast<QWidget*>(pane.backButton()),
              pane.wifiInfoView_.data(), pane.orView_.data(), pane.usbInfoView_.data()}) {
          animateAlpha(faded, 0);
        }
      },
      std::move(completion));
}

}  // namespace app::server_boarding::connect_panes

/*
 * Builds a pane's view on first request and runs what its buttons do. view() fills a bare widget
 * through the setup function, localizes it, loads its pictures, binds the named children and then
 * styles them once; later calls return the same widget. A click goes first to the pane delegate
 * and then to the stored target. The support button works in two steps: a narrow one widens, a
 * wide one opens an e-mail. Outlets may be null, so the code that uses them checks first.
 */
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_view_controller.h"

#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QUrl>
#include <QtGui/QPixmap>
#include <QtWidgets/QLabel>

#include <fmt/format.h>

#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/InterfaceHelpers/qx_type_scale.h"
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"
#include "framework/Foundation/qx_identity.h"
#include "platform/workspace/applications.h"
#include "sorvik_utils/log.h"

namespace app::server_boarding {

using framework::foundation::QXLogLevel;
using interface_helpers::QXAppearanceMac;
using interface_helpers::QXTypeScale;

namespace {

constexpr double kConnectionOptionsInset = 12;

// Keeps the connection-options control 12 points in from the pane's top-right corner.
class CornerKeeper final : public QObject {
 public:
  // Places the control at once, then again at each resize of the pane. In a pane 920 wide, a
  // control 100 wide lands at x = 920 - 12 - 100 = 808, y = 12.
  CornerKeeper(QWidget* pane, QWidget* control) : pane_(pane), control_(control) {
    pane->installEventFilter(this);
    place();
  }
  void place() {
    if (!pane_ || !control_) return;
    control_->move(pane_->width() - static_cast<int>(kConnectionOptionsInset) - control_->width(),
                   static_cast<int>(kConnectionOptionsInset));
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == pane_ && event->type() == QEvent::Resize) place();
    // False lets the pane handle its own resize as usual.
    return false;
  }

 private:
  QPointer<QWidget> pane_;
  QPointer<QWidget> control_;
};

// The characters a URL query keeps as they are.
constexpr const char* kURLQueryAllowed = "!$&'()*+,-./:;=?@_~";

// Spaces and square brackets are encoded: "[Mac] connect help" becomes
// "%5BMac%5D%20connect%20help".
std::string percentEncodedForQuery(const std::string& text) {
  return QUrl::toPercentEncoding(QString::fromStdString(text), kURLQueryAllowed).toStdString();
}

// Without a picture the label keeps the one it already shows.
void tint(QLabel& view, const std::optional<QImage>& picture, const QColor& color) {
  if (!picture) return;
  view.setPixmap(QPixmap::fromImage(interface_helpers::imageTintedWithColor(*picture, color)));
}

// Serves the error log only. A target that has expired reads "(null)", the same as one never set.
std::string describeTarget(const QXBoardingTargetAction& target) {
  const auto alive = target.target.lock();
  return alive ? fmt::format("{}", fmt::ptr(alive.get())) : std::string("(null)");
}

}  // namespace

// Returns a copy with the gaps filled; values already given stay. The order counts: the nested
// environments inherit the main queue and the localizer, so those two are settled before them.
QXBoardingEnvironment QXBoardingEnvironment::resolved() const {
  QXBoardingEnvironment out = *this;
  if (!out.mainQueue) out.mainQueue = platform::dispatch::main_queue();
  if (!out.openUrl) out.openUrl = [](const std::string& url) { platform::workspace::open_url(url); };
  // Only an unset address takes the build's default. An address set to the empty string stays
  // empty, and openEmailToSupport then writes no e-mail.
  if (!out.supportAddress) out.supportAddress = SERVER_BOARDING_SUPPORT_ADDRESS;
  if (out.appName.empty()) out.appName = std::string(framework::foundation::QXIdentityAppName());
  if (!out.localized) out.localized = [](const std::string& key) { return libs::l10n::QXLocalizedStringForKey(key); };
  if (!out.connectionOptions.mainQueue) out.connectionOptions.mainQueue = out.mainQueue;
  if (!out.connectionOptions.logSink) out.connectionOptions.logSink = out.logSink;
  if (!out.connectionIndicator.localized) out.connectionIndicator.localized = out.localized;
  return out;
}

// log_ reads the resolved environment_, so environment_ has to be declared before log_ in the
// class: members are initialized in the order of declaration.
QXBoardingViewController::QXBoardingViewController(std::string className, SetupInterface setupInterface,
                                                   QXBoardingEnvironment environment)
    : className_(std::move(className)),
      setupInterface_(std::move(setupInterface)),
      environment_(environment.resolved()),
      log_(environment_.logSink) {}

// The corner keeper and the two child controllers go before the view, since their widgets were
// made its children. If view() never ran, the delete acts on null and does nothing.
QXBoardingViewController::~QXBoardingViewController() {
  log_.write(QXLogLevel::Info, className_);
  cornerKeeper_.reset();
  connectionIndicator_.reset();
  connectionOptionsViewController_.reset();
  delete view_.data();
}

// The controller must already be held by a shared_ptr at the first call: bindOutlets takes
// weak_from_this(), which is empty otherwise, and clicks would then do nothing.
QWidget* QXBoardingViewController::view() {
  if (view_) return view_;
  // Set before the steps below, so a hook that calls view() gets this widget back instead of
  // starting a second build.
  view_ = new QWidget;
  view_->setObjectName(QString::fromStdString(className_));
  if (setupInterface_) setupInterface_(view_);
  // Comes before the setup hooks, because setupUI copies each label's text into its field value
  // and has to copy the localized one.
  libs::l10n::QXL10nLocalizeTree(view_);  // the file's texts, from the strings table
  // The file names its pictures; the drawings among them load through the renderer, as a pixmap
  // property loads nothing where the image plugin is missing.
  for (QLabel* label : view_->findChildren<QLabel*>()) {
    const std::string name = imageNameOf(*label);
    // Labels that already have a pixmap are left alone. This runs ahead of setLogoImage, which
    // takes a null pixmap for a missing logo.
    if (!name.empty() && label->pixmap().isNull()) setImageNamed(*label, name);
  }
  bindOutlets();
  awakeFromNib();
  viewDidLoad();
  return view_;
}

// Looks the children up by object name at any depth. A pane may lack some of them: such an outlet
// is null and gets no click connection.
void QXBoardingViewController::bindOutlets() {
  const auto find = [this](auto*& out, const char* name) {
    using T = std::remove_pointer_t<std::remove_reference_t<decltype(out)>>;
    // The type to search for comes from the pointer passed in, so each local below is declared
    // with the class its outlet needs.
    out = view_->findChild<T*>(QString::fromLatin1(name));
  };
  QLabel* logo = nullptr;
  QLabel* hero = nullptr;
  interface_helpers::QXLineHeightTextField* title = nullptr;
  interface_helpers::QXLineHeightTextField* subtitle = nullptr;
  QAbstractButton* back = nullptr;
  QAbstractButton* next = nullptr;
  QXBoardingLightButton* support = nullptr;
  find(logo, "logoImageView");
  find(hero, "heroImageView");
  find(title, "titleTextField");
  find(subtitle, "subtitleTextField");
  find(back, "backButton");
  find(next, "nextButton");
  find(support, "supportButton");
  logoImageView_ = logo;
  heroImageView_ = hero;
  titleTextField_ = title;
  subtitleTextField_ = subtitle;
  backButton_ = back;
  nextButton_ = next;
  supportButton_ = support;
  // The file's action connections.
  const auto connectAction = [this](QAbstractButton* button, void (QXBoardingViewController::*action)()) {
    if (button == nullptr) return;
    // Holds the controller weakly so that the button doesn't keep it alive. The lock lasts for the
    // whole action, so a delegate may drop its last reference to the pane meanwhile. With view_ as
    // context, the connection ends with the view.
    QObject::connect(button, &QAbstractButton::clicked, view_, [weak = weak_from_this(), action] {
      if (auto self = weak.lock()) ((*self).*action)();
    });
  };
  connectAction(next, &QXBoardingViewController::nextButtonAction);
  connectAction(back, &QXBoardingViewController::backButtonAction);
  connectAction(support, &QXBoardingViewController::supportButtonAction);
}

void QXBoardingViewController::awakeFromNib() { setupUIOnce(); }
void QXBoardingViewController::viewDidLoad() { setupUIOnce(); }

// Both awakeFromNib and viewDidLoad come here; the first call does the work. The flag is set
// before setupUI, so a nested call returns at once.
void QXBoardingViewController::setupUIOnce() {
  if (setUp_) return;
  setUp_ = true;
  setupUI();
}

void QXBoardingViewController::setupUI() {
  if (isShutdown_) log_.write(QXLogLevel::Error, "isShutdown == YES");
  if (heroImageView_) {
    heroImageView_->setAttribute(Qt::WA_StyledBackground);
    heroImageView_->setStyleSheet(QStringLiteral("background-color: white; border-radius: 16px;"));
  }
  // A Designer file's text becomes the field's value, so the line height and colour apply to it.
  for (interface_helpers::QXLineHeightTextField* field : {titleTextField_.data(), subtitleTextField_.data()}) {
    // A value set earlier wins over the label's text; an empty text is not copied.
    if (field != nullptr && field->stringValue().isEmpty() && !field->text().isEmpty()) {
      field->setStringValue(field->text());
    }
  }
  // The pane's own texts that its Designer file gave no font take the body face (the controls added
  // later keep theirs); the title and subtitle take their own.
  for (QLabel* label : view_->findChildren<QLabel*>()) {
    // This loop can reach the title and subtitle as well, so their own fonts are set after it.
    if (!label->testAttribute(Qt::WA_SetFont)) label->setFont(QXTypeScale::bodyFont());
  }
  if (titleTextField_) titleTextField_->setFont(QXTypeScale::titleFont());
  if (subtitleTextField_) subtitleTextField_->setFont(QXTypeScale::subtitleFont());
  if (titleTextField_) titleTextField_->setMaximumLineHeight(36);
  if (subtitleTextField_) subtitleTextField_->setMaximumLineHeight(20);
  const QXBoardingEdition edition = QXBoardingEdition::current();
  // vexa is tested first and wins over the drawing flags. An edition with none of the three keeps
  // the colours it has.
  if (edition.vexa) {
    if (titleTextField_) titleTextField_->setTextColor(QXAppearanceMac::vexaGrayColor());
    if (subtitleTextField_) subtitleTextField_->setTextColor(QXAppearanceMac::boardingDarkColor());
  } else if (edition.drawing || edition.olderDrawing) {
    // These editions' panes lie on the graphite picture or the red background.
    QXTypeScale::applyLightText(*view_);
    // Set after applyLightText, which covers the whole view, so the two fields end with this
    // colour.
    if (titleTextField_) titleTextField_->setTextColor(QXTypeScale::lightTextColor());
    if (subtitleTextField_) subtitleTextField_->setTextColor(QXTypeScale::lightTextColor());
  }
  setLogoImage();
  setupConnectionOptions();
}

void QXBoardingViewController::setupConnectionOptions() {
  connectionOptionsViewController_ =
      connection_options::ConnectionOptionsViewController::defaultLightStyle(environment_.connectionOptions);
  connectionOptionsViewController_->setAllowUpdateQualityPeriodically(true);
  connectionOptionsViewController_->updateInterface();
  QWidget* control = connectionOptionsViewController_->view();
  control->setParent(view_);
  // setParent hides a widget, so visibility has to be set after it, even for a control that should
  // show.
  control->setHidden(!shouldShowConnectionButton());
  cornerKeeper_ = std::make_unique<CornerKeeper>(view_, control);
}

// Recolours the logo for the vexa and drawing editions; in the others it stays as loaded.
void QXBoardingViewController::setLogoImage() {
  if (!logoImageView_ || logoImageView_->pixmap().isNull()) {
    // Panes without a logo are made again at every visit: once a minute is enough to tell.
    static sorvik_utils::log::RateLimit missingLogo{std::chrono::minutes(1)};
    if (auto line = missingLogo.admitted([] { return std::string("missing logo image"); })) {
      log_.write(QXLogLevel::Error, *line);
    }
    return;
  }
  const QXBoardingEdition edition = QXBoardingEdition::current();
  std::optional<QImage> picture = logoImageView_->pixmap().toImage();
  if (edition.vexa) {
    std::string name = imageNameOf(*logoImageView_);
    if (const auto at = name.find("Vezudovo"); at != std::string::npos) {
      // 8 is the length of the name found, so whatever stands before and after it is kept. The
      // property is updated too, so that imageNameOf gives the new name.
      name.replace(at, 8, "Voridoze");
      logoImageView_->setProperty("imageName", QString::fromStdString(name));
      picture = boardingImageNamed(name);
    }
    tint(*logoImageView_, picture, QXAppearanceMac::vexaGrayColor());
  } else if (edition.drawing) {
    tint(*logoImageView_, picture, QXAppearanceMac::defaultRedColor(true));
  }
}

void QXBoardingViewController::setDefaultHeroImage() {
  if (!heroImageView_) return;
  setImageNamed(*heroImageView_,
                QXBoardingEdition::current().drawing ? "BoardingHeroImage-Maravel" : "BoardingHeroImage-Ostrine");
}

// Does nothing when the indicator is already there. view() builds the pane if needed, which is why
// view_ can be used right after it. The position is computed once, here: an indicator 40 wide in a
// pane 920 wide sits at x = 880.
void QXBoardingViewController::showConnectionIndicator() {
  if (connectionIndicator_) return;
  connectionIndicator_ = QXConnIndicatorViewController::create(environment_.connectionIndicator);
  QWidget* indicator = connectionIndicator_->view();
  indicator->setParent(view());
  indicator->move(view_->width() - indicator->width(), 0);
  indicator->show();
}

framework::foundation::CGSize QXBoardingViewController::expectedSize() const {
  return QXBoardingEdition::current().vexa ? framework::foundation::CGSize{500, 500}
                                           : framework::foundation::CGSize{920, 550};
}

std::string QXBoardingViewController::description() const {
  return fmt::format("<{}: {}>", className_, fmt::ptr(this));
}

void QXBoardingViewController::prepareWithContext(const std::shared_ptr<QXBoardingFlowContext>& context) {
  boardingContext_ = context;
}

void QXBoardingViewController::boardingContextDidChange(const std::shared_ptr<QXBoardingFlowContext>& context) {
  boardingContext_ = context;
}

// The base only logs and never calls the function it is given, so a caller waiting for that call
// needs a subclass that overrides this. The same holds for buildOutAnimation.
void QXBoardingViewController::buildInAnimation(std::function<void()>) {
  log_.write(QXLogLevel::Error, "Subclass must implement");
}

void QXBoardingViewController::buildOutAnimation(std::function<void()>) {
  log_.write(QXLogLevel::Error, "Subclass must implement");
}

// Marks the pane and leaves its view in place; setupUI logs an error if it runs after this.
void QXBoardingViewController::shutdown() {
  log_.write(QXLogLevel::Info, className_);
  isShutdown_ = true;
}

void QXBoardingViewController::invokeTarget(const QXBoardingTargetAction& target, QXBoardingViewController* sender) {
  // The lock keeps the target alive during the call. An expired target and an empty action both
  // end in the error line below.
  const auto alive = target.target.lock();
  if (alive && target.action) {
    // A null sender stands for this pane.
    target.action(alive.get(), sender != nullptr ? *sender : *this);
    return;
  }
  log_.write(QXLogLevel::Error, fmt::format("{} target: {} doesnt respond to {}", className_, describeTarget(target),
                                            target.selector.empty() ? std::string("(null)") : target.selector));
}

void QXBoardingViewController::nextButtonAction() {
  // Delegate and target are both served, in this order; having a delegate doesn't skip the target.
  if (auto delegate = paneDelegate()) delegate->paneShouldGoForward(this);
  invokeTarget(nextTarget_, this);
}

void QXBoardingViewController::backButtonAction() {
  if (auto delegate = paneDelegate()) delegate->paneShouldGoBack(this);
  invokeTarget(backTarget_, this);
}

bool QXBoardingViewController::hasSupportWidthConstraint() const {
  return supportButton_ && supportButton_->property("supportWidthConstraint").toBool();
}

void QXBoardingViewController::supportButtonAction() {
  log_.write(QXLogLevel::Info, "");
  if (!supportButton_) return;
  // The width is the only state: a button 40 wide expands to 150, and the next click, finding 150,
  // opens the e-mail.
  if (supportButton_->width() > 100)
    openEmailToSupport();
  else
    expandSupportButton();
}

void QXBoardingViewController::expandSupportButton() {
  QXBoardingLightButton* button = supportButton_;
  const QXBoardingEdition edition = QXBoardingEdition::current();
  // Emptied while the button grows; the last callback sets the new title.
  button->setText(QString());
  button->setFontSize(11);
  // Reads as (drawing or vexa) ? 0 : -2.
  button->setTitleLineOffset(edition.drawing || edition.vexa ? 0 : -2);
  const bool constrained = hasSupportWidthConstraint();
  interface_helpers::animateViewsWithDuration(
      0.3, 0,
      [button = QPointer<QXBoardingLightButton>(button), constrained] {
        // The button may be gone by the time either callback runs, hence the QPointer.
        if (!button) return;
        if (constrained) {
          // Minimum and maximum move together, so a layout has to give the button exactly 150 at
          // the end. Without the constraint property the geometry is animated directly.
          interface_helpers::QXTransaction::animate(button, "minimumWidth", 150);
          interface_helpers::QXTransaction::animate(button, "maximumWidth", 150);
        } else {
          QRect frame = button->geometry();
          frame.setWidth(150);
          interface_helpers::QXTransaction::animate(button, "geometry", frame);
        }
      },
      [button = QPointer<QXBoardingLightButton>(button), localized = environment_.localized] {
        if (button) button->setText(QString::fromStdString(localized("contact/email")));
      },
      environment_.mainQueue);
}

void QXBoardingViewController::openEmailToSupport() {
  // value_or returns a temporary; binding it to a const reference keeps it alive to the end of the
  // function.
  const std::string& address = environment_.supportAddress.value_or("");
  if (address.empty()) {
    log_.write(QXLogLevel::Warn, "No support address in this build: no e-mail is written");
    return;
  }
  openEmailTo(address, "connect help");
}

void QXBoardingViewController::openEmailTo(const std::string& address, const std::string& subject) {
  // The finished subject reads as the app's name, then "[Mac]", then the given words; it is
  // encoded as a whole.
  const std::string full = fmt::format("{} [Mac] {}", environment_.appName, subject);
  environment_.openUrl(fmt::format("mailto:{}?subject={}", address, percentEncodedForQuery(full)));
}

}  // namespace app::server_boarding

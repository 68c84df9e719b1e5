/*
 * Guides the user through allowing input posting, then watches for pressure support. The first
 * press of the button brings in the directions, with a looping movie whose chapter titles move a
 * highlight along the three steps; that press and later ones also ask for the permission and poll.
 * Once posting is granted the pane turns to its success state, and polling goes on only to notice
 * pressure being switched on. The movie is optional: without a player the directions work the
 * same, with the highlight resting on step 1. Callbacks that may arrive late hold the pane weakly,
 * so it has to be owned by a shared pointer.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/AccessibilityPermissions/qx_accessibility_permissions_view_controller.h"

#include <fmt/format.h>

#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/InterfaceHelpers/qx_resources.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "sorvik_utils/fs/resources.h"
#include "ui_QXAccessibilityPermissionsViewController.h"

namespace app::server_boarding::tessaron_panes {

using framework::foundation::QXLogLevel;

namespace {

constexpr QXPermissionsSuccessTexts kSuccessTexts{"serverBoardingAccessibility/titleSuccess",
                                                  "serverBoardingAccessibility/successSubtitle",
                                                  "serverBoardingAccessibility/successDetails"};

// An unknown tag gives 0, which stepField answers with null, so a chapter with an unfamiliar title
// leaves the highlight where it is.
int stepOfTag(const std::string& tag) {
  if (tag == "#open") return 1;
  if (tag == "#unlock") return 2;
  if (tag == "#allow") return 3;
  return 0;
}

}  // namespace

// The older drawing edition is tested first and so wins if both drawing flags are set. An empty
// name means there is no movie; the extension is added at lookup.
std::string QXWalkthroughMovieName() {
  const QXBoardingEdition edition = QXBoardingEdition::current();
  if (edition.olderDrawing) return "MojaveWalkthrough-Tessaron";
  if (edition.drawing) return "MojaveWalkthrough-Tessaron_Drennor";
  if (edition.vexa) return "MojaveWalkthrough-Vexa_Display";
  return "";
}

// Works on a copy and fills only what the caller left empty, so anything supplied on purpose
// survives.
QXAccessibilityEnvironment QXAccessibilityEnvironment::resolved() const {
  QXAccessibilityEnvironment out = *this;
  out.permissions = permissions.resolved();
  if (!out.movieResource) {
    out.movieResource = [](const std::string& name) {
      return sorvik_utils::fs::find_resource(std::filesystem::path("walkthrough") / (name + ".mp4"));
    };
  }
  if (!out.makePlayer) out.makePlayer = QXMakeQtMoviePlayer;
  // updatePressureLine dereferences this path without testing it and relies on this default when
  // the caller gave none.
  if (!out.uinputRule) out.uinputRule = interface_helpers::udevRulePath("70-tessaron-uinput.rules");
  return out;
}

QXAccessibilityPermissionsViewController::QXAccessibilityPermissionsViewController(
    QXAccessibilityEnvironment environment)
    : QXPermissionsPane(
          "QXAccessibilityPermissionsViewController",
          [](QWidget* view) {
            // The form object is needed only while it builds: its widgets become children of the
            // view, and awakeFromNib looks them up there by name.
            Ui::QXAccessibilityPermissionsViewController form;
            form.setupUi(view);
          },
          environment.permissions),
      accessibility_(environment.resolved()) {}

// The timer goes before the player, because its tick reads the player's time.
QXAccessibilityPermissionsViewController::~QXAccessibilityPermissionsViewController() {
  movieObserver_.reset();
  player_.reset();
}

// The outlets are fetched before the base class takes its turn, so whatever that call leads to in
// this class finds them set.
void QXAccessibilityPermissionsViewController::awakeFromNib() {
  QWidget* root = view();
  directionsTitle_ = outlet<interface_helpers::QXLineHeightTextField>(root, "directionsTitle");
  for (int step = 0; step < 3; ++step) {
    stepFields_[step] =
        outlet<interface_helpers::QXLineHeightTextField>(root, fmt::format("stepField{}", step + 1).c_str());
  }
  movieView_ = outlet<QWidget>(root, "movieView");
  pressureField_ = outlet<interface_helpers::QXLineHeightTextField>(root, "pressureField");
  QXPermissionsPane::awakeFromNib();
}

// Steps count from 1 while the array counts from 0; anything outside 1 to 3 gives null.
interface_helpers::QXLineHeightTextField* QXAccessibilityPermissionsViewController::stepField(int step) const {
  return step >= 1 && step <= 3 ? stepFields_[step - 1].data() : nullptr;
}

// The base goes first, so the colours set here are the ones that stand. The movie is loaded before
// the permission check because enterSuccess pauses the player.
void QXAccessibilityPermissionsViewController::setupUI() {
  QXPermissionsPane::setupUI();
  // The directions lie on the light card under the movie, whatever the pane's own ground.
  for (interface_helpers::QXLineHeightTextField* field :
       {directionsTitle_.data(), stepFields_[0].data(), stepFields_[1].data(), stepFields_[2].data()}) {
    if (field) field->setTextColor(interface_helpers::QXAppearanceMac::boardingDarkColor());
  }
  if (pressureField_) pressureField_->setHidden(true);
  loadMovie();
  // Shown with posting allowed means pressure is off: the pane stands in its success state and
  // watches the device.
  if (permissions().input_posting().granted) {
    // Pressure is read afresh here: if it is on after all, the pane says so and needs no timer.
    const bool pressureOn = permissions().pressure().granted;
    enterSuccess(false, pressureOn);
    if (!pressureOn) startPollTimer();
  }
}

bool QXAccessibilityPermissionsViewController::shouldShow() const {
  return !permissions().input_posting().granted || !permissions().pressure().granted;
}

// The first press shows the directions and a later one goes straight to asking again. The flag is
// set before the directions move, so a press during that movement can't start them twice.
void QXAccessibilityPermissionsViewController::enableClicked() {
  if (shownSteps()) {
    promptAndPoll();
    return;
  }
  setShownSteps(true);
  auto weak = std::weak_ptr<QXAccessibilityPermissionsViewController>(
      std::static_pointer_cast<QXAccessibilityPermissionsViewController>(shared_from_this()));
  // The highlight has to exist before the observer starts, since the ticks move it, and the pane
  // may be gone by the time the directions are in place.
  showDirections([weak] {
    auto pane = weak.lock();
    if (!pane) return;
    pane->setupHighlightView();
    pane->promptAndPoll();
    pane->setupMovieTimeObserver();
    if (pane->player_) pane->player_->play();
  });
}

// There is no system prompt to raise, so the remedy is written to the log and, if the pane has
// one, to its detail field.
void QXAccessibilityPermissionsViewController::prompt() {
  const auto posting = permissions().input_posting();
  log().write(QXLogLevel::Info, posting.granted ? std::string("Input posting is allowed")
                                                : fmt::format("No prompt on this desktop: {}", posting.fix));
  if (!posting.granted && detailField()) detailField()->setStringValue(QString::fromStdString(posting.fix));
}

// Works in two stages: the first check that finds posting allowed switches to success and returns,
// and later checks look only at pressure, stopping the timer once it is on.
void QXAccessibilityPermissionsViewController::checkForSuccess() {
  if (!permissions().input_posting().granted) return;
  const bool pressureOn = permissions().pressure().granted;
  if (!succeeded()) {
    enterSuccess(true, pressureOn);
    panes().activateApplication();
    return;
  }
  if (pressureOn) {
    updatePressureLine(true);
    stopPollTimer();
  }
}

// Dropping the observer ends the highlight's movement along with the movie. The pressure line
// comes last because it unhides a field that setupUI hid.
void QXAccessibilityPermissionsViewController::enterSuccess(bool animated, bool pressureOn) {
  if (player_) player_->pause();
  movieObserver_.reset();
  transitionToSuccess(kSuccessTexts, animated, !pressureOn);
  updatePressureLine(pressureOn);
}

// With pressure off the text has two lines: the state, then the remedy followed by the path of the
// rule file.
void QXAccessibilityPermissionsViewController::updatePressureLine(bool on) {
  if (!pressureField_) return;
  std::string text;
  if (on) {
    text = environment().localized("serverBoardingAccessibility/pressureOn");
  } else {
    text = fmt::format("{}\n{} {}", environment().localized("serverBoardingAccessibility/pressureOff"),
                       permissions().pressure().fix, accessibility_.uinputRule->string());
  }
  pressureField_->setStringValue(QString::fromStdString(text));
  pressureField_->setHidden(false);
}

void QXAccessibilityPermissionsViewController::viewDidDisappear() {
  if (player_) player_->pause();
}

// Loops the movie; it has to go back to the start before playing, as it stands at its end when
// this is called.
void QXAccessibilityPermissionsViewController::movieDidEnd() {
  if (!player_) return;
  player_->seekToZero();
  player_->play();
}

// Each early return leaves the player null, and the other methods test for that, so a missing
// movie costs only a log line.
void QXAccessibilityPermissionsViewController::loadMovie() {
  const std::string name = QXWalkthroughMovieName();
  const auto movie = name.empty() ? std::nullopt : accessibility_.movieResource(name);
  if (name.empty()) {
    log().write(QXLogLevel::Info, "This edition has no walkthrough movie");
    return;
  }
  if (!movie) {
    const auto location = sorvik_utils::fs::locate_resources();
    log().write(QXLogLevel::Warn,
                fmt::format("The walkthrough movie {}.mp4 is not in {}; the directions show without it", name,
                            (location.built.value_or(location.folder) / "walkthrough").string()));
    return;
  }
  player_ = accessibility_.makePlayer(*movie, movieView_);
  if (!player_) {
    log().write(QXLogLevel::Warn, fmt::format("No player for the walkthrough movie here: {}", movie->string()));
    return;
  }
  // The player belongs to the pane and keeps these callbacks; a strong pointer in them would form
  // a cycle and neither would ever be freed.
  auto weak = std::weak_ptr<QXAccessibilityPermissionsViewController>(
      std::static_pointer_cast<QXAccessibilityPermissionsViewController>(shared_from_this()));
  player_->setDidPlayToEnd([weak] {
    if (auto pane = weak.lock()) pane->movieDidEnd();
  });
  // Takes its own copy of the path, because the local one is gone when a failure is reported.
  player_->setDidFail([weak, movie = *movie](const std::string& reason) {
    if (auto pane = weak.lock()) pane->movieFailed(fmt::format("{}: {}", movie.string(), reason));
  });
  loadChapters(*movie);
}

// The result comes back through the main queue, possibly after playback has begun. The loaded flag
// is set after a failure too, so it means finished, not successful.
void QXAccessibilityPermissionsViewController::loadChapters(const std::filesystem::path& movie) {
  auto weak = std::weak_ptr<QXAccessibilityPermissionsViewController>(
      std::static_pointer_cast<QXAccessibilityPermissionsViewController>(shared_from_this()));
  QXLoadMovieChapters(movie, environment().mainQueue, [weak](QXMovieChapters chapters, std::string failure) {
    auto pane = weak.lock();
    if (!pane) return;
    if (!failure.empty()) pane->log().write(QXLogLevel::Warn, failure + "; the highlight stays on step 1");
    pane->movieChapters_ = std::move(chapters);
    pane->chaptersLoaded_ = true;
  });
}

// One line however often the player reports, and a movie that cannot play moves no highlight.
void QXAccessibilityPermissionsViewController::movieFailed(const std::string& reason) {
  // Never cleared again, so from the first failure on movieTick does nothing.
  if (movieFailed_) return;
  movieFailed_ = true;
  log().write(QXLogLevel::Warn, fmt::format("The walkthrough movie cannot play: {}", reason));
}

// Does nothing without a player or when an observer already exists, so a repeated call can't leave
// two timers running.
void QXAccessibilityPermissionsViewController::setupMovieTimeObserver() {
  if (!player_ || movieObserver_) return;
  auto weak = std::weak_ptr<QXAccessibilityPermissionsViewController>(
      std::static_pointer_cast<QXAccessibilityPermissionsViewController>(shared_from_this()));
  movieObserver_ = std::make_unique<interface_helpers::QXMainQueueRepeatingTimer>(
      environment().mainQueue, interface_helpers::secondsToDuration(kTimeObserverInterval), [weak] {
        if (auto pane = weak.lock()) pane->movieTick();
      });
}

// While the chapters are not loaded, or at a time that has no title, the highlight stays where it
// is.
void QXAccessibilityPermissionsViewController::movieTick() {
  if (!player_ || movieFailed_) return;
  if (const auto title = QXChapterTitleAtTime(movieChapters_, player_->currentTime())) {
    updateHighlightForChapterTag(*title, true);
  }
}

void QXAccessibilityPermissionsViewController::setupHighlightView() {
  QWidget* first = stepField(1);
  if (first == nullptr || highlightView_) return;
  // Shares the step field's parent, so the field's geometry can be used for the highlight without
  // conversion.
  highlightView_ = new screen_manager_ui::QXHighlightView(first->parentWidget());
  // Placed without animation before it is shown, so it doesn't slide in from a default position;
  // then it goes beneath the field to keep the text on top.
  updateHighlightForChapterTag("#open", false);
  highlightView_->stackUnder(first);
  highlightView_->show();
}

std::optional<QRect> QXAccessibilityPermissionsViewController::highlightFrameForChapterTag(
    const std::string& tag) const {
  const QWidget* field = stepField(stepOfTag(tag));
  if (field == nullptr) return std::nullopt;
  const QRect frame = field->geometry();
  // Two points lower, then 6 wider on each side and 4 taller at top and bottom.
  return QRect(frame.x() - 6, frame.y() + 2 - 4, frame.width() + 12, frame.height() + 8);
}

void QXAccessibilityPermissionsViewController::updateHighlightForChapterTag(const std::string& tag, bool animated) {
  const auto frame = highlightFrameForChapterTag(tag);
  // A frame equal to the present one is skipped, so ticks within one chapter don't start new
  // animations once the highlight has arrived.
  if (!frame || !highlightView_ || *frame == highlightView_->geometry()) return;
  if (!animated) {
    highlightView_->setGeometry(*frame);
    return;
  }
  // View and frame are captured by value and the view is tested again when the block runs, as it
  // may be gone by then.
  panes().animateViews(
      kHighlightDuration, 0,
      [view = highlightView_, frame = *frame] {
        if (view) animateFrame(view, frame);
      },
      nullptr);
}

}  // namespace app::server_boarding::tessaron_panes

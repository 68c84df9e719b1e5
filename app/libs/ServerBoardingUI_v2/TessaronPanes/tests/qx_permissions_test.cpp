/*
 * Drives the posting and screen capture panes from refused permission to success, with permissions
 * answered by a recording fake and a player whose time the tests set. Delays and polls run on a
 * queue that the tests advance by hand, so a poll can be pinned to the millisecond. The movie's
 * chapters are the exception: a real loader thread reads them and posts the result to that queue,
 * so tests either drain until they arrive or hold the loader back. Permissions are set before a
 * pane is made, because the pane's first state depends on them. The remaining tests check the
 * chapter reader, the built movies and the movie name of each edition.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/AccessibilityPermissions/qx_accessibility_permissions_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/ScreenPermissions/qx_screen_permissions_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow.h"
#include "app/libs/ServerBoardingUI_v2/tests/pane_look.h"
#include "platform/permissions/recording_permissions.h"
#include "sorvik_utils/fs/resources.h"

namespace app::server_boarding::tessaron_panes {
namespace {

using namespace std::chrono_literals;
using platform::permissions::RecordingPermissions;
using Kind = RecordingPermissions::Kind;

// The edition the posting pane is built under; its movie is MojaveWalkthrough-Tessaron_Drennor,
// the name the fixture gives its copy.
constexpr QXBoardingEdition kDrawing{false, true, false};

// Nothing moves `time` by itself: a test writes it and then advances the queue so that the pane
// reads it. The pane's handlers are kept in public fields, so a test plays the movie's end or
// failure by calling them.
class FakePlayer final : public QXMoviePlayer {
 public:
  void play() override {
    playing = true;
    ++plays;
  }
  // Leaves `time` alone, so a pause and a rewind can be told apart.
  void pause() override { playing = false; }
  void seekToZero() override {
    time = 0;
    ++seeks;
  }
  bool isPlaying() const override { return playing; }
  double currentTime() const override { return time; }
  void setDidPlayToEnd(std::function<void()> handler) override { didPlayToEnd = std::move(handler); }
  void setDidFail(std::function<void(std::string)> handler) override { didFail = std::move(handler); }

  double time = 0;
  bool playing = false;
  int plays = 0;
  int seeks = 0;
  std::function<void()> didPlayToEnd;
  std::function<void(std::string)> didFail;
};

// The movie the build made for the drawing product, and its steps.
std::filesystem::path builtMovie(const std::string& suffix = "Tessaron_Drennor") {
  return std::filesystem::path(WALKTHROUGH_DIR) / ("MojaveWalkthrough-" + suffix + ".mp4");
}
// Starts are in seconds and a chapter runs until the next one starts: 3.9 is still #open, 4.0 is
// #unlock.
const QXMovieChapters kBuiltChapters{{0, "#open"}, {4, "#unlock"}, {8, "#allow"}};

// Pen pressure from a device file that the test makes appear; the rest from the recording fake.
class DevicePressure final : public platform::permissions::Permissions {
 public:
  // The real X11 permissions object is pointed at the test's path and asked for pressure() alone;
  // the other two answers never reach it.
  DevicePressure(std::shared_ptr<RecordingPermissions> others, std::filesystem::path device)
      : others_(std::move(others)), device_(platform::permissions::x11_permissions(std::nullopt, std::move(device))) {}
  platform::permissions::Check screen_capture() override { return others_->screen_capture(); }
  platform::permissions::Check input_posting() override { return others_->input_posting(); }
  platform::permissions::Check pressure() override { return device_->pressure(); }

 private:
  std::shared_ptr<RecordingPermissions> others_;
  std::unique_ptr<platform::permissions::Permissions> device_;
};

class PermissionsTest : public testing::PanesTest {
 protected:
  void SetUp() override {
    PanesTest::SetUp();
    // The process id and test name keep test processes running side by side out of each other's
    // folder.
    folder = std::filesystem::temp_directory_path() /
             ("tessaron-panes-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    movie = folder / "MojaveWalkthrough-Tessaron_Drennor.mp4";
    // Tests delete, overwrite or replace this file, so they work on a copy and leave the built
    // movie whole for the next one.
    std::filesystem::copy_file(builtMovie(), movie);
  }
  void TearDown() override {
    PanesTest::TearDown();
    std::filesystem::remove_all(folder);
  }

  std::string movieBytes() const {
    std::ifstream file(builtMovie(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // Writes `text` into the pipe once its reader has opened it; false when none comes within 10 s.
  static bool writeWhenRead(const std::filesystem::path& pipe, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int fd = -1;
    // Opening a pipe for writing without blocking fails with ENXIO while nobody has it open for
    // reading, so the loop retries. A blocking open would hang the test if the loader never came.
    while ((fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      // Errors other than ENXIO will not pass by waiting, so they end the loop without using up
      // the 10 s.
      if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
        // Gone, a late reader fails at once instead of holding the shared loader thread for good.
        ::unlink(pipe.c_str());
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
  }

  // Waits, running nothing on the main queue, until a task is posted to it beyond `before`.
  bool waitForPostBeyond(std::size_t before) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Only counts tasks and leaves them in the queue, unlike drainUntil, so a caller can look at
    // the pane between the post and its running.
    while (queue->pending() <= before) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // With no `answers` the pane gets the fixture's recording fake, the one that tests switch
  // through `permissions`.
  QXPermissionsEnvironment permissionsEnvironment(std::shared_ptr<platform::permissions::Permissions> answers = {}) {
    QXPermissionsEnvironment out;
    out.panes = paneEnvironment();
    out.permissions = answers ? answers : permissions;
    return out;
  }

  std::shared_ptr<QXAccessibilityPermissionsViewController> makePosting(
      std::shared_ptr<platform::permissions::Permissions> answers = {}) {
    auto pane = makePostingLoading(std::move(answers));
    // The loader runs on a real thread, so advancing the queue's clock alone would not bring the
    // list. The flag also turns true for a movie that cannot be read: the damaged cases come
    // through here and find the list step finished.
    EXPECT_TRUE(drainUntil([&] { return pane->chaptersLoaded(); }));
    return pane;
  }

  // The posting pane with its chapters still on their way.
  std::shared_ptr<QXAccessibilityPermissionsViewController> makePostingLoading(
      std::shared_ptr<platform::permissions::Permissions> answers = {}) {
    // Stays in force until the function returns, which covers both the pane's construction and the
    // first drain.
    ScopedBoardingEdition edition(kDrawing);
    QXAccessibilityEnvironment env;
    env.permissions = permissionsEnvironment(std::move(answers));
    env.movieResource = [this](const std::string& name) -> std::optional<std::filesystem::path> {
      // Looks at the disk on each call, so a test that removes the movie before making the pane
      // gets the missing-movie path. A pipe in its place also counts as existing.
      if (name != "MojaveWalkthrough-Tessaron_Drennor" || !std::filesystem::exists(movie)) return std::nullopt;
      return movie;
    };
    env.makePlayer = [this](const std::filesystem::path&, QWidget*) {
      auto made = std::make_unique<FakePlayer>();
      // The pane receives the player and this pointer only watches it, so it must not be used once
      // that pane is gone.
      player = made.get();
      return made;
    };
    // Need not exist: the path is only expected to turn up in the text of the pressure line.
    env.uinputRule = "/opt/rules/70-tessaron-uinput.rules";
    auto pane = std::make_shared<QXAccessibilityPermissionsViewController>(env);
    pane->view()->resize(920, 550);
    queue->drain();
    return pane;
  }

  // This pane has no movie, so there are no chapters to wait for and one drain is enough.
  std::shared_ptr<QXScreenPermissionsViewController> makeCapture() {
    auto pane = std::make_shared<QXScreenPermissionsViewController>(permissionsEnvironment());
    pane->view()->resize(920, 550);
    queue->drain();
    return pane;
  }

  std::shared_ptr<RecordingPermissions> permissions = std::make_shared<RecordingPermissions>();
  // Null until a posting pane asks for a player, then the newest one: making a second posting pane
  // redirects it.
  FakePlayer* player = nullptr;
  std::filesystem::path folder;
  std::filesystem::path movie;
};

TEST_F(PermissionsTest, AGrantedPermissionSkipsItsPane) {
  // The posting pane needs both of its permissions: in the second row posting is granted but
  // pressure is not, and it still shows. The capture pane looks at its own permission alone.
  const struct {
    bool posting, pressure, capture;
    bool postingShows, captureShows;
  } cases[] = {
      {true, true, true, false, false},
      {true, false, true, true, false},
      {false, true, false, true, true},
  };
  for (const auto& c : cases) {
    permissions->set(Kind::InputPosting, c.posting);
    permissions->set(Kind::Pressure, c.pressure);
    permissions->set(Kind::ScreenCapture, c.capture);
    EXPECT_EQ(makePosting()->shouldShow(), c.postingShows);
    auto capture = makeCapture();
    EXPECT_EQ(capture->shouldShow(), c.captureShows);
    EXPECT_EQ(capture->canAccessScreen(), c.capture);
    EXPECT_EQ(capture->expectedSize(), (framework::foundation::CGSize{920, 550}));
  }
  // The loop ended with posting refused, so everything is granted again before the flow is built.
  for (const Kind kind : {Kind::InputPosting, Kind::Pressure, Kind::ScreenCapture}) permissions->set(kind, true);
  auto flowPane = makePosting();
  auto flow = QXBoardingFlow::initWithPanes({flowPane, makeCapture()}, false, false, log.sink());
  flow->start();
  EXPECT_EQ(flow->currentPane(), nullptr) << "both granted: neither pane is shown";
}

// On the queue's clock: click at 0, directions in and polling begun at 500 ms, grant at 700 ms,
// first poll at 1500 ms. Success belongs to the poll and not to the grant, hence the 1.5 s checked
// below.
TEST_F(PermissionsTest, AGrantDuringTheDirectionsGivesSuccessAtTheNextPoll) {
  permissions->set(Kind::InputPosting, false);
  auto pane = makePosting();
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(pane->directionsContainer()->isHidden());
  EXPECT_TRUE(pane->successImage()->isHidden());
  EXPECT_EQ(pane->subtitleTextField()->maximumLineHeight(), 40);

  const double begin = now();
  pane->nextButton()->click();
  EXPECT_TRUE(pane->shownSteps());
  EXPECT_EQ(pane->directionsContainer()->geometry(), pane->heroImageView()->geometry()) << "pinned to the hero";
  EXPECT_FALSE(pane->isPolling()) << "nothing until the directions are in";
  // Stops one millisecond short of the 500 ms animation, then crosses it, which pins the start of
  // polling to the animation's end.
  queue->advance(499ms);
  EXPECT_FALSE(pane->isPolling());
  queue->advance(1ms);
  EXPECT_FALSE(pane->directionsContainer()->isHidden());
  EXPECT_TRUE(pane->introContainer()->isHidden());
  EXPECT_TRUE(pane->isPolling());
  EXPECT_TRUE(pane->hasMovieObserver());
  EXPECT_TRUE(player->isPlaying());
  ASSERT_NE(pane->highlightView(), nullptr);
  EXPECT_EQ(pane->highlightView()->geometry(), pane->highlightFrameForChapterTag("#open"));
  EXPECT_EQ(log.count(std::string("No prompt on this desktop: ") + platform::permissions::kInputPostingFix), 1u);
  EXPECT_EQ(pane->detailField()->stringValue().toStdString(), platform::permissions::kInputPostingFix);

  queue->advance(200ms);
  permissions->set(Kind::InputPosting, true);
  EXPECT_FALSE(pane->succeeded());
  // 200 + 799 = 999 ms since polling began, one short of the interval; the next millisecond fires
  // the poll.
  queue->advance(799ms);
  EXPECT_FALSE(pane->succeeded()) << "not before the poll";
  queue->advance(1ms);
  EXPECT_NEAR(now() - begin, 1.5, 1e-6);
  ASSERT_TRUE(pane->succeeded());
  EXPECT_FALSE(pane->isPolling());
  EXPECT_FALSE(pane->hasMovieObserver());
  EXPECT_FALSE(player->isPlaying());
  // The user was elsewhere giving the grant, so success found by a poll brings the application
  // forward, once.
  EXPECT_EQ(activations(), 1);
  EXPECT_EQ(pane->titleTextField()->stringValue().toStdString(), "[serverBoardingAccessibility/titleSuccess]");
  EXPECT_EQ(pane->subtitleTextField()->stringValue().toStdString(), "[serverBoardingAccessibility/successSubtitle]");
  EXPECT_EQ(pane->detailField()->stringValue().toStdString(), "[serverBoardingAccessibility/successDetails]");
  EXPECT_EQ(pane->nextButton()->text().toStdString(), "[Next]");
  // Going back to the introduction takes another 500 ms animation; the texts above had already
  // changed when the poll succeeded.
  queue->advance(500ms);
  EXPECT_FALSE(pane->successImage()->isHidden());
  EXPECT_TRUE(pane->directionsContainer()->isHidden());
  EXPECT_FALSE(pane->introContainer()->isHidden());

  // Next now continues the flow.
  auto other = makePosting();
  auto flow = QXBoardingFlow::initWithPanes({pane, makeCapture()}, false, false, log.sink());
  pane->setPaneDelegate(flow);
  pane->nextButton()->click();
  EXPECT_NE(flow->currentPane(), pane);
  EXPECT_TRUE(pane->succeeded());
}

// The posting pane repeats its prompt on a further click but neither animates the directions again
// nor adds a timer.
TEST_F(PermissionsTest, ASecondClickOnlyPromptsOnOneTimer) {
  permissions->set(Kind::InputPosting, false);
  auto pane = makePosting();
  pane->enableClicked();
  queue->advance(500ms);
  const std::string prompted = std::string("No prompt on this desktop: ") + platform::permissions::kInputPostingFix;
  EXPECT_EQ(log.count(prompted), 1u);
  pane->enableClicked();
  EXPECT_EQ(log.count(prompted), 2u);
  EXPECT_EQ(groups.size(), 1u) << "no second directions animation";
  // Taken after the second click, so that questions asked by the clicks stay out of the count.
  // Three seconds then give 3 polls; a second timer would make it 6.
  const int asked = permissions->asked(Kind::InputPosting);
  queue->advance(3s);
  EXPECT_EQ(permissions->asked(Kind::InputPosting), asked + 3) << "one poll a second";
}

// Unlike the posting pane, this one starts polling on the click itself, without waiting for the
// directions, and animates them in again on each refused click.
TEST_F(PermissionsTest, TheCapturePanesFirstRefusedClickOnlyShowsTheDirections) {
  permissions->set(Kind::ScreenCapture, false);
  auto pane = makeCapture();
  EXPECT_EQ(pane->step3appName()->text().toStdString(), "Tessaron Drennor");
  EXPECT_TRUE(pane->privacyBoxView()->styleSheet().contains(QStringLiteral("#d4e2e0")));
  pane->nextButton()->click();
  EXPECT_EQ(pane->securityPrefOpenings(), 0);
  EXPECT_TRUE(pane->shownSteps());
  EXPECT_TRUE(pane->isPolling());
  queue->advance(500ms);
  EXPECT_FALSE(pane->directionsContainer()->isHidden());
  EXPECT_EQ(pane->detailField()->stringValue().toStdString(), platform::permissions::kScreenCaptureFix);
  pane->nextButton()->click();
  EXPECT_EQ(pane->securityPrefOpenings(), 1) << "the second refused click also points at the fix";
  queue->drain();
  EXPECT_EQ(groups.size(), 2u) << "the directions animate in on every refused click";

  // The half second spent on the directions already counts towards the interval, so advancing a
  // whole second is sure to contain a poll.
  permissions->set(Kind::ScreenCapture, true);
  queue->advance(1s);
  EXPECT_TRUE(pane->succeeded());
  EXPECT_FALSE(pane->shouldShow());
  EXPECT_EQ(activations(), 1);
  EXPECT_EQ(pane->titleTextField()->stringValue().toStdString(), "[serverBoardingScreenPermission/success/leftTitle]");
  EXPECT_EQ(pane->detailField()->stringValue().toStdString(),
            "[serverBoardingScreenPermission/success/rightSubtitle]");
  EXPECT_FALSE(pane->isPolling());
}

TEST_F(PermissionsTest, AGrantedClickOnTheCapturePaneSucceedsAtOnce) {
  permissions->set(Kind::ScreenCapture, false);
  auto pane = makeCapture();
  // Granted between making the pane and the click: the click must ask anew and not rely on the
  // refusal found at the start.
  permissions->set(Kind::ScreenCapture, true);
  pane->enableClicked();
  EXPECT_TRUE(pane->succeeded());
  EXPECT_FALSE(pane->isPolling());
  EXPECT_FALSE(pane->shownSteps());
  // The user is clicking in the window, so there is nothing to bring forward, unlike success found
  // by a poll.
  EXPECT_EQ(activations(), 0);
}

TEST_F(PermissionsTest, PressureOffShowsItsLineUntilTheDeviceTurnsWritable) {
  // Only a path so far: with no file there, pressure is refused, while posting is granted by the
  // recording fake's default.
  const std::filesystem::path device = folder / "uinput";
  auto answers = std::make_shared<DevicePressure>(permissions, device);
  auto pane = makePosting(answers);
  EXPECT_TRUE(pane->shouldShow());
  EXPECT_TRUE(pane->succeeded()) << "posting works: the pane stands in its success state";
  EXPECT_FALSE(pane->successImage()->isHidden());
  EXPECT_FALSE(pane->pressureField()->isHidden());
  const std::string line = pane->pressureField()->stringValue().toStdString();
  EXPECT_NE(line.find("[serverBoardingAccessibility/pressureOff]"), std::string::npos) << line;
  EXPECT_NE(line.find(platform::permissions::kPressureFix), std::string::npos) << line;
  EXPECT_NE(line.find("/opt/rules/70-tessaron-uinput.rules"), std::string::npos) << line;
  // Success alone does not end the polling here, since pressure is still awaited.
  EXPECT_TRUE(pane->isPolling());
  queue->advance(1s);
  EXPECT_TRUE(pane->isPolling());

  // Created just after a poll, so the next is exactly 1000 ms away: 999 ms must change nothing and
  // the last one must.
  std::ofstream(device) << "";
  queue->advance(999ms);
  EXPECT_TRUE(pane->isPolling());
  queue->advance(1ms);
  EXPECT_FALSE(pane->isPolling());
  EXPECT_EQ(pane->pressureField()->stringValue().toStdString(), "[serverBoardingAccessibility/pressureOn]");
  EXPECT_FALSE(pane->shouldShow());
  EXPECT_EQ(activations(), 0) << "already in front";
}

TEST_F(PermissionsTest, TheHighlightFollowsTheStepTags) {
  permissions->set(Kind::InputPosting, false);
  auto pane = makePosting();
  pane->enableClicked();
  queue->advance(500ms);
  // Drops the group recorded for the directions coming in, leaving only highlight moves to count.
  groups.clear();
  const auto frameOf = [&](int step) {
    const QRect field = pane->stepField(step)->geometry();
    // Grows the step's field by 6 on the left, right and bottom and by 2 on top: a field at (100,
    // 50) sized 200x20 gives (94, 48) sized 212x28.
    return QRect(field.x() - 6, field.y() - 2, field.width() + 12, field.height() + 8);
  };
  // The rows depend on their order, each starting where the one before left the highlight. The
  // second #open finds it already on step 1 and so animates nothing.
  const struct {
    std::string tag;
    std::optional<int> step;  // none: stays where it was
    std::size_t animations;
  } cases[] = {
      {"#unlock", 2, 1}, {"#allow", 3, 1}, {"#open", 1, 1}, {"#open", 1, 0},  // equal: nothing
      {"#close", std::nullopt, 0},                                            // unknown
      {"", std::nullopt, 0},                                                  // none
  };
  for (const auto& c : cases) {
    // Read before the update, as the unknown and empty tags must leave this very frame in place.
    const QRect before = pane->highlightView()->geometry();
    groups.clear();
    pane->updateHighlightForChapterTag(c.tag, true);
    queue->drain();
    EXPECT_EQ(groups.size(), c.animations) << c.tag;
    EXPECT_EQ(pane->highlightView()->geometry(), c.step ? frameOf(*c.step) : before) << c.tag;
    if (c.animations == 1) {
      EXPECT_EQ(groups[0].duration, 0.5);
    }
  }
  // indexOf gives -1 for what is not a direct child, so this says the highlight lies deeper than
  // the pane's own view.
  EXPECT_LT(pane->view()->children().indexOf(pane->highlightView()), 0) << "inside the steps' superview";
  const QObjectList siblings = pane->stepField(1)->parentWidget()->children();
  // Qt paints siblings in the order of the child list, so the lower index puts the highlight
  // behind the step's text.
  EXPECT_LT(siblings.indexOf(pane->highlightView()), siblings.indexOf(pane->stepField(1))) << "below step 1";
}

TEST_F(PermissionsTest, TheLastChapterStartedNamesTheStepAndTheMovieLoops) {
  permissions->set(Kind::InputPosting, false);
  auto pane = makePosting();
  // Without chapters the highlight would stay on step 1 and the rows below would fail without
  // saying why.
  ASSERT_EQ(pane->movieChapters().size(), 3u);
  pane->enableClicked();
  queue->advance(500ms);
  const struct {
    double time;
    // 3.9 and 4.0 sit on either side of a chapter start, 11.9 is past the last start, and 0.2
    // after it checks that the highlight also goes back, as it must when the movie loops.
    std::string tag;
  } ticks[] = {{0.5, "#open"}, {3.9, "#open"}, {4.0, "#unlock"}, {11.9, "#allow"}, {0.2, "#open"}};
  for (const auto& tick : ticks) {
    player->time = tick.time;
    queue->advance(1s);
    EXPECT_EQ(pane->highlightView()->geometry(), pane->highlightFrameForChapterTag(tick.tag)) << tick.time;
  }
  const int plays = player->plays;
  player->time = 12.0;
  // Plays the movie's end: the pane has to rewind and start again, since the fake does neither by
  // itself.
  player->didPlayToEnd();
  EXPECT_EQ(player->time, 0);
  EXPECT_EQ(player->plays, plays + 1);
  // A pane that has left the screen must not keep its movie running.
  pane->viewDidDisappear();
  EXPECT_FALSE(player->isPlaying());
}

// A missing, damaged or unplayable movie: the directions, prompt and poll go on, the highlight
// stays on step 1, and one line says what is wrong.
TEST_F(PermissionsTest, AMissingOrDamagedMovieLeavesThePaneWorking) {
  permissions->set(Kind::InputPosting, false);
  const std::string bytes = movieBytes();
  // `player` says whether the pane makes a player at all. It does for a damaged file, because the
  // resource is found and only reading its chapters fails; a missing file gives none.
  const struct {
    const char* what;
    std::function<void()> spoil;
    std::string line;
    bool player;
  } cases[] = {
      {"missing", [&] { std::filesystem::remove(movie); },
       "The walkthrough movie MojaveWalkthrough-Tessaron_Drennor.mp4 is not in ", false},
      {"no movie", [&] { std::ofstream(movie, std::ios::trunc) << "not a movie at all"; },
       "the walkthrough movie " + movie.string() + " cannot be read: ", true},
      {"cut short", [&] { std::ofstream(movie, std::ios::trunc | std::ios::binary) << bytes.substr(0, 600); },
       "the walkthrough movie " + movie.string() + " cannot be read: ", true},
      {"unplayable", [] {}, "The walkthrough movie cannot play: " + movie.string() + ": no decoder", true},
  };
  for (const auto& c : cases) {
    // Undoes the case before, which may have removed or truncated the file.
    std::filesystem::copy_file(builtMovie(), movie, std::filesystem::copy_options::overwrite_existing);
    c.spoil();
    log.clear();
    // Clears the pointer to the previous case's player, which would otherwise pass for one made by
    // this pane.
    player = nullptr;
    // The missing movie has no list to wait for, so that case takes the pane without waiting; the
    // others wait until the read has ended and its message is logged.
    auto pane = c.player ? makePosting() : makePostingLoading();
    EXPECT_EQ(player != nullptr, c.player) << c.what;
    if (player != nullptr && std::string(c.what) == "unplayable") player->didFail("no decoder");
    if (player != nullptr) player->didFail("again");
    std::size_t said = 0;
    std::string all;
    for (const std::string& message : log.messages()) {
      // Counts only messages that begin with this case's line, while `all` gathers everything for
      // the failure text.
      said += message.starts_with(c.line) ? 1 : 0;
      all += message + "\n";
    }
    EXPECT_EQ(said, 1u) << c.what << "\n" << all;
    pane->enableClicked();
    queue->advance(500ms);
    EXPECT_FALSE(pane->directionsContainer()->isHidden()) << c.what;
    EXPECT_TRUE(pane->isPolling()) << c.what;
    ASSERT_NE(pane->highlightView(), nullptr) << c.what;
    // In the whole movie 5 s lies in #unlock (4 to 8), so a highlight still on #open shows that
    // the time is disregarded. That includes the unplayable case, whose chapters can be read.
    if (player != nullptr) player->time = 5;
    queue->advance(3s);
    EXPECT_EQ(pane->highlightView()->geometry(), pane->highlightFrameForChapterTag("#open")) << c.what;
  }
}

TEST_F(PermissionsTest, TheChapterListCrossesToThePaneOnlyInTheMainQueuesTask) {
  permissions->set(Kind::InputPosting, false);
  // A pipe in the movie's place holds the loader at its read until the test writes.
  std::filesystem::remove(movie);
  ASSERT_EQ(::mkfifo(movie.c_str(), 0600), 0);
  // makePosting would wait here for chapters that cannot arrive before the pipe is written.
  auto pane = makePostingLoading();
  // Taken before the write: the loader cannot finish until then, so its post is certain to come on
  // top of this count.
  const std::size_t before = queue->pending();
  ASSERT_TRUE(writeWhenRead(movie, movieBytes())) << "the loader never opened the movie";
  ASSERT_TRUE(waitForPostBeyond(before)) << "the loader posted nothing to the main queue";
  // The loader has finished; until the main queue runs its task the pane has seen nothing.
  EXPECT_FALSE(pane->chaptersLoaded());
  EXPECT_TRUE(pane->movieChapters().empty()) << "the loader's thread wrote the pane's list";
  // Runs the waiting task, the one place where the list may reach the pane; the loader thread must
  // not touch it.
  queue->drain();
  EXPECT_TRUE(pane->chaptersLoaded());
  EXPECT_EQ(pane->movieChapters(), kBuiltChapters);
}

// The build's movies, one an edition, small, found through the resource lookup, each with the
// three steps as chapters at the starts the chapter file gives.
TEST(MovieChapters, TheBuiltMoviesCarryTheThreeSteps) {
  for (const std::string suffix : {"Tessaron", "Tessaron_Drennor", "Vexa_Display"}) {
    const std::filesystem::path relative = "walkthrough/MojaveWalkthrough-" + suffix + ".mp4";
    const auto found = sorvik_utils::fs::find_resource(relative);
    ASSERT_TRUE(found.has_value()) << relative;
    // Compares the files themselves and not the path texts, as the lookup may reach the same file
    // by another spelling.
    EXPECT_TRUE(std::filesystem::equivalent(*found, builtMovie(suffix)));
    EXPECT_LT(std::filesystem::file_size(*found), 300u * 1024u) << "keep the movies small";
    const auto chapters = QXReadMovieChapters(*found);
    ASSERT_TRUE(chapters.has_value()) << chapters.error();
    ASSERT_EQ(chapters->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // Starts pass through the movie file's own time units, so they are compared to within a
      // millisecond.
      EXPECT_NEAR((*chapters)[i].start, kBuiltChapters[i].start, 1e-3) << suffix;
      EXPECT_EQ((*chapters)[i].title, kBuiltChapters[i].title) << suffix;
    }
  }
  const auto missing = QXReadMovieChapters("/nowhere/a.mp4");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("/nowhere/a.mp4 cannot be read: No such file"), std::string::npos) << missing.error();
}

TEST(MovieChapters, TheLastChapterStartedNamesTheStep) {
  const QXMovieChapters chapters{{0, "#open"}, {1, "#unlock"}, {2, ""}, {3, "#allow"}};
  // A time before the first chapter has no title, and neither has 2.5, which falls in the untitled
  // chapter: it does not fall back to #unlock. The last chapter has no end, so 99 is still #allow.
  const struct {
    double time;
    std::optional<std::string> title;
  } cases[] = {{-0.1, std::nullopt}, {0, "#open"}, {1.99, "#unlock"}, {2.5, std::nullopt}, {99, "#allow"}};
  for (const auto& c : cases) EXPECT_EQ(QXChapterTitleAtTime(chapters, c.time), c.title) << c.time;
  EXPECT_EQ(QXChapterTitleAtTime({}, 1), std::nullopt);
}

// The posting pane's introduction and its directions beside the movie, as a new user reads them.
TEST_F(PermissionsTest, ThePostingPaneCanBeRead) {
  // makePosting sets this edition only while it builds, whereas the readability checks run after
  // it has returned, so the test holds the edition for its whole length.
  ScopedBoardingEdition edition(kDrawing);
  permissions->set(Kind::InputPosting, false);
  auto intro = makePosting();
  server_boarding::testing::expectPaneReadable(*intro, *queue, "boarding-posting-drawing", SCREENSHOT_DIR);
  auto directions = makePosting();
  directions->enableClicked();
  server_boarding::testing::expectPaneReadable(*directions, *queue, "boarding-posting-directions-drawing",
                                               SCREENSHOT_DIR);
}

TEST(WalkthroughMovie, ByEdition) {
  const struct {
    QXBoardingEdition edition;
    std::string name;
  } cases[] = {
      {{true, false, false}, "MojaveWalkthrough-Tessaron"},
      {kDrawing, "MojaveWalkthrough-Tessaron_Drennor"},
      {{false, false, true}, "MojaveWalkthrough-Vexa_Display"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // Scoped to one turn of the loop, so no case sees the edition of another. An edition with no
    // flag set gives an empty name.
    ScopedBoardingEdition edition(c.edition);
    EXPECT_EQ(QXWalkthroughMovieName(), c.name);
  }
}

}  // namespace
}  // namespace app::server_boarding::tessaron_panes

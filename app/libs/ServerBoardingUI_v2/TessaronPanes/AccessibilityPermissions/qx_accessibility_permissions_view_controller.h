// QXAccessibilityPermissionsViewController: the posting pane. It shows while input cannot be
// posted (XTest) and also while pen pressure is off (/dev/uinput not writable); in that second
// case it stands in its posting-success state with a pressure line that gives the udev fix, and
// its poll goes on until the device becomes writable. The first click on the enable button shows
// the directions, then starts the highlight, the prompt, the poll and the walkthrough movie, whose
// chapters move the highlight from step to step; later clicks only prompt. Main thread only; made
// with std::make_shared.
#pragma once

#include <QtCore/QPointer>

#include <filesystem>
#include <optional>

#include "app/libs/ScreenManagerUI/Orivane/qx_first_mouse_view.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/AccessibilityPermissions/qx_walkthrough_movie.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Permissions/qx_permissions_pane.h"

namespace app::server_boarding::tessaron_panes {

struct QXAccessibilityEnvironment {
  QXPermissionsEnvironment permissions;
  // The movie file of a resource name; none takes "walkthrough/<name>.mp4" of the resources.
  std::function<std::optional<std::filesystem::path>(const std::string& name)> movieResource;
  // None: QXMakeQtMoviePlayer.
  std::function<std::unique_ptr<QXMoviePlayer>(const std::filesystem::path& movie, QWidget* view)> makePlayer;
  // The udev rule the pressure line names; none takes resources/udev's.
  std::optional<std::filesystem::path> uinputRule;

  QXAccessibilityEnvironment resolved() const;
};

// The edition's movie resource name (empty when the edition has none).
std::string QXWalkthroughMovieName();

class QXAccessibilityPermissionsViewController final : public QXPermissionsPane {
 public:
  static constexpr double kTimeObserverInterval = 1.0;
  static constexpr double kHighlightDuration = 0.5;

  explicit QXAccessibilityPermissionsViewController(QXAccessibilityEnvironment environment = {});
  ~QXAccessibilityPermissionsViewController() override;

  void setupUI() override;
  bool shouldShow() const override;
  void enableClicked() override;
  void viewDidDisappear();
  void movieDidEnd();

  // Where the highlight goes for a step tag ("#open", "#unlock", "#allow"); none for another tag.
  std::optional<QRect> highlightFrameForChapterTag(const std::string& tag) const;
  void updateHighlightForChapterTag(const std::string& tag, bool animated);

  QWidget* movieView() const { return movieView_; }
  QXMoviePlayer* player() const { return player_.get(); }
  const QXMovieChapters& movieChapters() const { return movieChapters_; }
  bool chaptersLoaded() const { return chaptersLoaded_; }
  screen_manager_ui::QXHighlightView* highlightView() const { return highlightView_; }
  interface_helpers::QXLineHeightTextField* stepField(int step) const;
  interface_helpers::QXLineHeightTextField* pressureField() const { return pressureField_; }
  bool hasMovieObserver() const { return movieObserver_ != nullptr; }

 protected:
  void awakeFromNib() override;
  void prompt() override;
  void checkForSuccess() override;

 private:
  void loadMovie();
  void loadChapters(const std::filesystem::path& movie);
  void setupMovieTimeObserver();
  void setupHighlightView();
  void movieTick();
  void movieFailed(const std::string& reason);
  void enterSuccess(bool animated, bool pressureOn);
  void updatePressureLine(bool on);

  QXAccessibilityEnvironment accessibility_;
  std::unique_ptr<QXMoviePlayer> player_;
  QXMovieChapters movieChapters_;
  bool chaptersLoaded_ = false;
  bool movieFailed_ = false;
  std::unique_ptr<interface_helpers::QXMainQueueRepeatingTimer> movieObserver_;
  QPointer<screen_manager_ui::QXHighlightView> highlightView_;
  QPointer<QWidget> movieView_;
  QPointer<interface_helpers::QXLineHeightTextField> directionsTitle_;
  QPointer<interface_helpers::QXLineHeightTextField> stepFields_[3];
  QPointer<interface_helpers::QXLineHeightTextField> pressureField_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::server_boarding::tessaron_panes

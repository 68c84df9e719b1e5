/*
 * Plays a walkthrough movie through Qt Multimedia and reads its chapter list off the main thread.
 * A request to load chapters runs on one process-wide serial queue, and its result is posted to
 * the caller's main queue, where the callback gets both the list and the failure text. Playback is
 * separate: a factory checks that a media backend exists, then builds a player inside the caller's
 * view and passes Qt's end and error signals on as plain callbacks. The title lookup ties the two
 * together, turning a playback time into a chapter title.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/AccessibilityPermissions/qx_walkthrough_movie.h"

#include <QtCore/QUrl>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimediaWidgets/QVideoWidget>
#include <QtWidgets/QVBoxLayout>

#include "platform/dispatch/serial_queue.h"

namespace app::server_boarding::tessaron_panes {

namespace {

// Created at the first load and shared by all loads, so reads run one after another, never side by
// side.
platform::dispatch::SerialQueue& loaderQueue() {
  static platform::dispatch::SerialQueue queue("Walkthrough chapter loader");
  return queue;
}

class QtMoviePlayer final : public QXMoviePlayer {
 public:
  // The view owns the video widget, which in turn owns the media player, so this class deletes
  // neither. The view must not have a layout yet, because Qt refuses a second one.
  QtMoviePlayer(const std::filesystem::path& movie, QWidget* view) {
    video_ = new QVideoWidget(view);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(video_);
    player_ = new QMediaPlayer(video_);
    player_->setVideoOutput(video_);
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(movie.string())));
    QObject::connect(player_, &QMediaPlayer::mediaStatusChanged, video_, [this](QMediaPlayer::MediaStatus status) {
      // The handler is looked up when the signal arrives, so it may be set or replaced after
      // construction, and an unset one is skipped.
      if (status == QMediaPlayer::EndOfMedia && didPlayToEnd_) didPlayToEnd_();
    });
    QObject::connect(player_, &QMediaPlayer::errorOccurred, video_, [this](QMediaPlayer::Error, const QString& reason) {
      if (didFail_) didFail_(reason.toStdString());
    });
  }
  void play() override { player_->play(); }
  void pause() override { player_->pause(); }
  void seekToZero() override { player_->setPosition(0); }
  bool isPlaying() const override { return player_->playbackState() == QMediaPlayer::PlayingState; }
  // Qt counts in whole milliseconds: 2500 becomes 2.5, the unit chapter starts use.
  double currentTime() const override { return static_cast<double>(player_->position()) / 1000.0; }
  void setDidPlayToEnd(std::function<void()> handler) override { didPlayToEnd_ = std::move(handler); }
  void setDidFail(std::function<void(std::string reason)> handler) override { didFail_ = std::move(handler); }

 private:
  QVideoWidget* video_ = nullptr;
  QMediaPlayer* player_ = nullptr;
  std::function<void()> didPlayToEnd_;
  std::function<void(std::string)> didFail_;
};

}  // namespace

std::optional<std::string> QXChapterTitleAtTime(const QXMovieChapters& chapters, double time) {
  const QXMovieChapter* current = nullptr;
  // The scan runs to the end without relying on sorted starts. With starts 0, 4 and 9, time 6
  // picks the chapter at 4, and so does time 4 exactly.
  for (const QXMovieChapter& chapter : chapters) {
    if (chapter.start <= time) current = &chapter;
  }
  if (current == nullptr || current->title.empty()) return std::nullopt;
  return current->title;
}

void QXLoadMovieChapters(std::filesystem::path movie, std::shared_ptr<platform::dispatch::MainQueue> queue,
                         std::function<void(QXMovieChapters chapters, std::string failure)> done) {
  loaderQueue().async([movie = std::move(movie), queue = std::move(queue), done = std::move(done)]() mutable {
    auto read = QXReadMovieChapters(movie);
    QXMovieChapters chapters = read ? std::move(*read) : QXMovieChapters{};
    // An empty failure is the sign of success: a movie that was read but has no chapters gives an
    // empty list and an empty failure.
    std::string failure = read ? std::string() : std::move(read.error());
    // The whole list crosses to the main thread in this one task.
    queue->post([done = std::move(done), chapters = std::move(chapters), failure = std::move(failure)]() mutable {
      done(std::move(chapters), std::move(failure));
    });
  });
}

std::unique_ptr<QXMoviePlayer> QXMakeQtMoviePlayer(const std::filesystem::path& movie, QWidget* view) {
  if (view == nullptr) return nullptr;
  // Qt 6.4's GStreamer backend crashes the program when an element its pipeline links is not
  // installed (nothing makes Debian install them with Qt); its FFmpeg backend ships with Qt
  // Multimedia itself. QT_MEDIA_BACKEND still chooses; it is read once, at the first player.
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  // Constructing a player is what loads the backend, so the variable above must be set first. The
  // probe goes away at return; a null result tells the caller to do without a movie.
  QMediaPlayer probe;
  if (!probe.isAvailable()) return nullptr;
  return std::make_unique<QtMoviePlayer>(movie, view);
}

}  // namespace app::server_boarding::tessaron_panes

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/AccessibilityPermissions/qx_walkthrough_movie.h"

#include <QtCore/QLocale>
#include <QtCore/QUrl>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimediaWidgets/QVideoWidget>
#include <QtWidgets/QVBoxLayout>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <variant>

#include "platform/dispatch/serial_queue.h"
#include "sorvik_utils/json/reader.h"

namespace app::server_boarding::tessaron_panes {

namespace json = sorvik_utils::json;

namespace {

std::optional<double> numberOf(const json::Value& value) {
  return std::visit(
      [](const auto& held) -> std::optional<double> {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>)
          return static_cast<double>(held);
        else
          return std::nullopt;
      },
      value.data());
}

platform::dispatch::SerialQueue& loaderQueue() {
  static platform::dispatch::SerialQueue queue("Walkthrough chapter loader");
  return queue;
}

class QtMoviePlayer final : public QXMoviePlayer {
 public:
  QtMoviePlayer(const std::filesystem::path& movie, QWidget* view) {
    video_ = new QVideoWidget(view);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(video_);
    player_ = new QMediaPlayer(video_);
    player_->setVideoOutput(video_);
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(movie.string())));
    QObject::connect(player_, &QMediaPlayer::mediaStatusChanged, video_, [this](QMediaPlayer::MediaStatus status) {
      if (status == QMediaPlayer::EndOfMedia && didPlayToEnd_) didPlayToEnd_();
    });
  }
  void play() override { player_->play(); }
  void pause() override { player_->pause(); }
  void seekToZero() override { player_->setPosition(0); }
  bool isPlaying() const override { return player_->playbackState() == QMediaPlayer::PlayingState; }
  double currentTime() const override { return static_cast<double>(player_->position()) / 1000.0; }
  void setDidPlayToEnd(std::function<void()> handler) override { didPlayToEnd_ = std::move(handler); }

 private:
  QVideoWidget* video_ = nullptr;
  QMediaPlayer* player_ = nullptr;
  std::function<void()> didPlayToEnd_;
};

}  // namespace

std::expected<QXMovieChaptersByLanguage, std::string> QXParseMovieChapters(std::string_view text) {
  auto parsed = json::reader::parse(text);
  if (!parsed) return std::unexpected(std::string("the chapter file is no JSON"));
  const json::Object* languages = parsed->as_object();
  if (languages == nullptr) return std::unexpected(std::string("the chapter file is no object of languages"));
  QXMovieChaptersByLanguage out;
  for (const auto& [language, list] : *languages) {
    const json::Array* entries = list.as_array();
    if (entries == nullptr) return std::unexpected(fmt::format("the chapters of {} are no list", language));
    QXMovieChapters chapters;
    for (const json::Value& entry : *entries) {
      const json::Object* fields = entry.as_object();
      const auto start = fields != nullptr && fields->contains("start") ? numberOf(fields->at("start")) : std::nullopt;
      const std::string* title =
          fields != nullptr && fields->contains("title") ? fields->at("title").as_string() : nullptr;
      if (!start || title == nullptr) {
        return std::unexpected(fmt::format("a chapter of {} lacks its start or title", language));
      }
      chapters.push_back({*start, *title});
    }
    out.emplace(language, std::move(chapters));
  }
  return out;
}

QXMovieChapters QXChaptersBestMatchingPreferredLanguages(const QXMovieChaptersByLanguage& chapters,
                                                         const std::vector<std::string>& languages) {
  for (const std::string& language : languages) {
    if (auto found = chapters.find(language); found != chapters.end()) return found->second;
    const std::string base = language.substr(0, language.find_first_of("-_"));
    if (auto found = chapters.find(base); found != chapters.end()) return found->second;
  }
  if (auto english = chapters.find("en"); english != chapters.end()) return english->second;
  return {};
}

std::optional<std::string> QXChapterTitleAtTime(const QXMovieChapters& chapters, double time) {
  std::optional<std::string> title;
  for (const QXMovieChapter& chapter : chapters) {
    if (chapter.start <= time) title = chapter.title;
  }
  return title;
}

std::filesystem::path QXChapterSidecarPath(const std::filesystem::path& movie) {
  return std::filesystem::path(movie.string() + ".chapters.json");
}

std::vector<std::string> QXPreferredLanguages() {
  std::vector<std::string> out;
  for (const QString& language : QLocale::system().uiLanguages()) out.push_back(language.toStdString());
  return out;
}

void QXLoadMovieChapters(std::filesystem::path sidecar, std::vector<std::string> languages,
                         std::shared_ptr<platform::dispatch::MainQueue> queue,
                         std::function<void(QXMovieChapters chapters, std::string failure)> done) {
  loaderQueue().async([sidecar = std::move(sidecar), languages = std::move(languages), queue = std::move(queue),
                       done = std::move(done)]() mutable {
    QXMovieChapters chapters;
    std::string failure;
    std::ifstream file(sidecar, std::ios::binary);
    if (!file) {
      failure = fmt::format("no chapter file at {}", sidecar.string());
    } else {
      std::stringstream text;
      text << file.rdbuf();
      auto parsed = QXParseMovieChapters(text.str());
      if (parsed)
        chapters = QXChaptersBestMatchingPreferredLanguages(*parsed, languages);
      else
        failure = parsed.error();
    }
    // The whole list crosses to the main thread in this one task.
    queue->post([done = std::move(done), chapters = std::move(chapters), failure = std::move(failure)]() mutable {
      done(std::move(chapters), std::move(failure));
    });
  });
}

std::unique_ptr<QXMoviePlayer> QXMakeQtMoviePlayer(const std::filesystem::path& movie, QWidget* view) {
  if (view == nullptr) return nullptr;
  // Debian's GStreamer backend lacks elements its pipeline links and fails in GStreamer; the
  // FFmpeg backend plays the movie. Read once, when the first player is made.
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  QMediaPlayer probe;
  if (!probe.isAvailable()) return nullptr;
  return std::make_unique<QtMoviePlayer>(movie, view);
}

}  // namespace app::server_boarding::tessaron_panes

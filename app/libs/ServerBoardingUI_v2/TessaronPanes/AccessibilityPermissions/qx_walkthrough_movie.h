// The walkthrough movie of the posting pane: its chapters, read from the sidecar file
// "<movie>.chapters.json" ({"<language>": [{"start": seconds, "title": "#open"}, ...], ...}), the
// best match of the user's languages, the chapter playing at a time, and the player the pane
// drives (Qt Multimedia in the program, a fake in tests). The loader reads on its own thread and
// hands the finished list to the main queue in one step, so the main thread never sees a list
// being filled. Players are main thread only.
#pragma once

#include <QtWidgets/QWidget>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/main_queue.h"

namespace app::server_boarding::tessaron_panes {

struct QXMovieChapter {
  double start = 0;
  std::string title;
  bool operator==(const QXMovieChapter&) const = default;
};
using QXMovieChapters = std::vector<QXMovieChapter>;
using QXMovieChaptersByLanguage = std::map<std::string, QXMovieChapters>;

// A sentence naming what is wrong when the text is no chapter file.
std::expected<QXMovieChaptersByLanguage, std::string> QXParseMovieChapters(std::string_view json);
// The chapters of the first preferred language the file has ("de-AT" also takes "de"), else of
// "en", else none.
QXMovieChapters QXChaptersBestMatchingPreferredLanguages(const QXMovieChaptersByLanguage& chapters,
                                                         const std::vector<std::string>& languages);
// The title of the last chapter, in list order, that starts at or before `time`.
std::optional<std::string> QXChapterTitleAtTime(const QXMovieChapters& chapters, double time);
// "<movie>.chapters.json" beside the movie.
std::filesystem::path QXChapterSidecarPath(const std::filesystem::path& movie);
// The user's languages, most preferred first (the system locale's UI languages).
std::vector<std::string> QXPreferredLanguages();

// Reads and parses the sidecar on the loader thread, then posts `done` with the best match to
// `queue` (empty chapters when the file is missing or unreadable, which `failure` then names).
void QXLoadMovieChapters(std::filesystem::path sidecar, std::vector<std::string> languages,
                         std::shared_ptr<platform::dispatch::MainQueue> queue,
                         std::function<void(QXMovieChapters chapters, std::string failure)> done);

class QXMoviePlayer {
 public:
  virtual ~QXMoviePlayer() = default;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seekToZero() = 0;
  virtual bool isPlaying() const = 0;
  // Seconds from the movie's start.
  virtual double currentTime() const = 0;
  // Runs on the main thread each time the movie reaches its end.
  virtual void setDidPlayToEnd(std::function<void()> handler) = 0;
};

// The movie shown in `view` (a video widget is made inside it); none when Qt Multimedia has no
// backend here.
std::unique_ptr<QXMoviePlayer> QXMakeQtMoviePlayer(const std::filesystem::path& movie, QWidget* view);

}  // namespace app::server_boarding::tessaron_panes

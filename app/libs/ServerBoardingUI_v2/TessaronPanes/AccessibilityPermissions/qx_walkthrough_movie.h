// The walkthrough movie of the posting pane: its chapters, read from the movie file itself with
// libavformat, the chapter playing at a time, and the player the pane drives (Qt Multimedia in the
// program, a fake in tests). The loader reads on its own thread and hands the finished list to the
// main queue in one step, so the main thread never sees a list being filled. Players are main
// thread only.
#pragma once

#include <QtWidgets/QWidget>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/main_queue.h"

namespace app::server_boarding::tessaron_panes {

struct QXMovieChapter {
  double start = 0;   // seconds
  std::string title;  // the chapter's "title" item; empty when it has none
  bool operator==(const QXMovieChapter&) const = default;
};
using QXMovieChapters = std::vector<QXMovieChapter>;

// The chapters of the movie at `movie`, in the file's order; a sentence naming the path and the
// fault when the file is missing or no movie.
std::expected<QXMovieChapters, std::string> QXReadMovieChapters(const std::filesystem::path& movie);
// The title of the last chapter, in list order, that starts at or before `time`; none when no
// chapter has started or that chapter has no title.
std::optional<std::string> QXChapterTitleAtTime(const QXMovieChapters& chapters, double time);

// Reads the chapters on the loader thread, then posts `done` to `queue` (empty chapters when the
// file cannot be read, which `failure` then names).
void QXLoadMovieChapters(std::filesystem::path movie, std::shared_ptr<platform::dispatch::MainQueue> queue,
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
  // Runs on the main thread when the movie cannot be played, with the player's reason.
  virtual void setDidFail(std::function<void(std::string reason)> handler) = 0;
};

// The movie shown in `view` (a video widget is made inside it); none when Qt Multimedia has no
// backend here.
std::unique_ptr<QXMoviePlayer> QXMakeQtMoviePlayer(const std::filesystem::path& movie, QWidget* view);

}  // namespace app::server_boarding::tessaron_panes

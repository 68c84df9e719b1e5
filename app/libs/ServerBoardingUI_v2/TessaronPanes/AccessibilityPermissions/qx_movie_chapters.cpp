// The walkthrough movie's chapters as libavformat reads them from the container (mp4 chapter track
// or chapter list), kept apart so that only this file sees libavformat.
#include <fmt/format.h>

#include <memory>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/AccessibilityPermissions/qx_walkthrough_movie.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace app::server_boarding::tessaron_panes {

namespace {

// The zeroed buffer is sized by libavutil's own constant, so the text is terminated whatever code
// comes in; for a code it does not know, av_strerror writes a generic sentence.
std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Lets unique_ptr release a context that libavformat allocated. avformat_close_input wants the
// address of a pointer so that it can null it, and here that is the by-value parameter.
struct FormatContextClose {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

}  // namespace

std::expected<QXMovieChapters, std::string> QXReadMovieChapters(const std::filesystem::path& movie) {
  AVFormatContext* opened = nullptr;
  // A failed open leaves the pointer null with nothing to close, so returning before the
  // unique_ptr takes over leaks nothing.
  if (const int code = avformat_open_input(&opened, movie.c_str(), nullptr, nullptr); code < 0) {
    return std::unexpected(fmt::format("the walkthrough movie {} cannot be read: {}", movie.string(), avErrorText(code)));
  }
  const std::unique_ptr<AVFormatContext, FormatContextClose> context(opened);
  bool hasVideo = false;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    hasVideo = hasVideo || context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  }
  if (!hasVideo) return std::unexpected(fmt::format("the walkthrough movie {} has no picture", movie.string()));
  QXMovieChapters chapters;
  for (unsigned i = 0; i < context->nb_chapters; ++i) {
    const AVChapter* chapter = context->chapters[i];
    const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
    // Start counts in units of the chapter's own time base: 12500 at 1/1000 becomes 12.5 seconds.
    // An untitled chapter is kept with an empty title, so QXChapterTitleAtTime still sees the one
    // before it end there.
    chapters.push_back({static_cast<double>(chapter->start) * av_q2d(chapter->time_base),
                        title != nullptr && title->value != nullptr ? title->value : ""});
  }
  return chapters;
}

}  // namespace app::server_boarding::tessaron_panes

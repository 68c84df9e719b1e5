/*
 * Adapts the library's C display stream to the QXVideoDisplayStream interface. The object owns one
 * handle from exportedDisplayStream until its destructor frees it, and the methods pass that
 * handle on. Only configure does more: it converts the geometry to the C structs and the agreed
 * size back.
 */
#include "app/libs/Codec/qx_video_display_stream.h"

#include <fmt/format.h>

#include "sorvik/display_stream.h"

namespace app::codec {
namespace {

using framework::foundation::QXDisplaySize;

// Copying is deleted because two owners would free the same handle twice.
class ExportedDisplayStream final : public QXVideoDisplayStream {
 public:
  explicit ExportedDisplayStream(sorvik_display_stream_t* handle) : handle_(handle) {}
  ~ExportedDisplayStream() override { sorvik_display_stream_free(handle_); }
  ExportedDisplayStream(const ExportedDisplayStream&) = delete;
  ExportedDisplayStream& operator=(const ExportedDisplayStream&) = delete;

  QXDisplaySize configure(const QXDisplaySize& requested, const std::optional<platform::coregraphics::NSScreen>& screen,
                          const framework::foundation::CGRect& sourceRect, const std::string& loggerPath) override {
    const sorvik_display_size_t want{requested.size.width, requested.size.height, requested.nativeSize.width,
                                     requested.nativeSize.height, requested.scale};
    // Filled only when a screen is given. Without one the library receives a null pointer, not
    // this zeroed struct, so it can tell no screen from a screen with zero values.
    sorvik_display_screen_t on{};
    if (screen) {
      on.display_id = screen->displayID;
      on.frame = {screen->frame.x, screen->frame.y, screen->frame.width, screen->frame.height};
      on.backing_scale_factor = screen->backingScaleFactor;
    }
    const sorvik_display_rect_t source{sourceRect.origin.x, sourceRect.origin.y, sourceRect.size.width,
                                       sourceRect.size.height};
    const sorvik_display_size_t agreed =
        sorvik_display_stream_configure(handle_, &want, screen ? &on : nullptr, source, loggerPath.c_str());
    // The result is what the library agreed to, which may differ from the request; callers must
    // size the encoder by it.
    return QXDisplaySize{{agreed.width, agreed.height}, {agreed.pixel_width, agreed.pixel_height}, agreed.scale};
  }
  bool start() override { return sorvik_display_stream_start(handle_); }
  void stop() override { sorvik_display_stream_stop(handle_); }
  void pause() override { sorvik_display_stream_pause(handle_); }
  void resume() override { sorvik_display_stream_resume(handle_); }
  bool isActive() const override { return sorvik_display_stream_is_active(handle_); }
  // The encoder is passed on, not owned: whoever frees it must first set another or null here.
  void setEncoder(Encoder* encoder) override { sorvik_display_stream_set_encoder(handle_, encoder); }
  void setUseColorSync(bool use) override { sorvik_display_stream_set_use_color_sync(handle_, use); }
  std::string description() const override { return fmt::format("<QXDisplayStream: {}>", fmt::ptr(handle_)); }

 private:
  sorvik_display_stream_t* const handle_;
};

}  // namespace

std::shared_ptr<QXVideoDisplayStream> exportedDisplayStream() {
  sorvik_display_stream_t* handle = sorvik_display_stream_new();
  // Tested before the wrapper is made, so an ExportedDisplayStream has a handle for its whole
  // life.
  if (handle == nullptr) return nullptr;
  return std::make_shared<ExportedDisplayStream>(handle);
}

}  // namespace app::codec

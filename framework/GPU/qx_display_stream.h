// The object-layer front of the application's display stream: configure agrees the capture
// size, start builds a fresh stream from the configuration and starts capture, stop releases it.
// The encoder is borrowed. All calls come from one caller thread (the video service's queue).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/GPU/qx_display_size.h"
#include "framework/GPU/sorvik_display_stream_apple.h"

namespace framework::gpu {

class QXDisplayStream {
 public:
  explicit QXDisplayStream(DisplayStreamServices services);
  ~QXDisplayStream();  // stops a stream that exists
  QXDisplayStream(const QXDisplayStream&) = delete;
  QXDisplayStream& operator=(const QXDisplayStream&) = delete;

  // The size capture will use; a nil screen writes "Screen is nil", stores nothing and answers zeros.
  QXDisplaySize configureWithRequestedDisplaySize(const QXDisplaySize& requested,
                                                  const std::optional<platform::coregraphics::DisplayScreen>& screen,
                                                  const platform::coregraphics::Rect& sourceRect,
                                                  const std::string& loggerPath);
  // True when capture runs (also when it already ran); false, with no stream kept, when it could not start.
  bool start();
  void stop();
  void pause();
  void resume();

  bool isActive() const { return sorvikDisplayStream_ != nullptr; }
  Encoder* encoder() const { return encoder_; }
  void setEncoder(Encoder* encoder) { encoder_ = encoder; }
  bool useColorSync() const { return useColorSync_; }
  void setUseColorSync(bool on) { useColorSync_ = on; }
  CGSize agreedSize() const { return agreedSize_; }
  const std::shared_ptr<SorvikDisplayStreamApple>& stream() const { return sorvikDisplayStream_; }

  // The ScreenCaptureKit path is not built: capture always uses the platform display stream.
  static bool capturingWithScreenCaptureKit() { return false; }
  static bool capturingWithCGDisplayStream() { return !capturingWithScreenCaptureKit(); }
  static bool screenCaptureKitIsSupported() { return false; }

 private:
  DisplayStreamServices services_;
  platform::coregraphics::Rect logicalSourceRect_;
  CGSize agreedSize_;
  QXDisplaySize requestedSize_;
  bool configured_ = false;
  std::optional<platform::coregraphics::DisplayScreen> screen_;
  std::string loggerPath_;
  std::shared_ptr<SorvikDisplayStreamApple> sorvikDisplayStream_;
  SorvikDisplayStreamImpl displayStreamImpl_;
  bool useColorSync_ = false;
  Encoder* encoder_ = nullptr;
};

}  // namespace framework::gpu

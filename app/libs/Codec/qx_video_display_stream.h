// The video service's view of the application capture path: configure agrees the capture size,
// start begins capture into the encoder it was given, stop ends it. The library's display stream
// (include/sorvik/display_stream.h) stands behind it in the program; tests give a fake.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/Foundation/geometry.h"
#include "framework/Foundation/qx_records.h"
#include "platform/coregraphics/ns_screen.h"
#include "sorvik/qxcodec.h"

namespace app::codec {

class QXVideoDisplayStream {
 public:
  virtual ~QXVideoDisplayStream() = default;
  virtual framework::foundation::QXDisplaySize configure(const framework::foundation::QXDisplaySize& requested,
                                                         const std::optional<platform::coregraphics::NSScreen>& screen,
                                                         const framework::foundation::CGRect& sourceRect,
                                                         const std::string& loggerPath) = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool isActive() const = 0;
  virtual void setEncoder(Encoder* encoder) = 0;
  virtual void setUseColorSync(bool use) = 0;
  virtual std::string description() const = 0;
};

// The library's display stream; null when it cannot be made.
std::shared_ptr<QXVideoDisplayStream> exportedDisplayStream();

}  // namespace app::codec

// The delegate's callbacks over the program's own pieces: the encoder facade of the boot, the
// shared selection manager, the state trees, the host, the peer-to-peer manager and the
// application menu (its statistics window and its shop item's badge; `menu` finds it at each call,
// none once it is gone). Made at boot once the video encoder service exists;
// it becomes the selection manager's and the encoder service's delegate and observes the three
// state keys until it is destroyed, and hears the display-product session's state changes, which it
// passes on to the onboarding (`boarding`, none before it exists) with the session's error. Main
// thread.
#pragma once

#include <functional>
#include <memory>

#include "app/Orivane/Orivane/app_menu.h"
#include "app/Orivane/Orivane/delegate_callbacks.h"
#include "app/Orivane/Orivane/video_encoder_boot.h"

namespace app::orivane {

class DelegateWiring {
 public:
  DelegateWiring(const VideoEncoderBoot& video, std::function<void()> updateDisplayedUI,
                 std::function<std::shared_ptr<DelegateVexaBoarding>()> boarding, std::function<QXAppMenu*()> menu);
  ~DelegateWiring();
  DelegateWiring(const DelegateWiring&) = delete;
  DelegateWiring& operator=(const DelegateWiring&) = delete;

  const std::shared_ptr<QXAppDelegateCallbacks>& callbacks() const { return callbacks_; }

 private:
  std::shared_ptr<QXAppDelegateCallbacks> callbacks_;
};

}  // namespace app::orivane

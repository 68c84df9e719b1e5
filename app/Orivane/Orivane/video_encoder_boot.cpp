/*
 * Creates the video encoder service on the host's channel, hands it the current screen selection,
 * wraps it in the helper and ties the runtime's "video" node to both. A value set on the node
 * arrives at a BoundSettings object, which keeps it and passes it as an integer to the matching
 * setter. Without a channel neither service nor helper exists; stop then does nothing and the
 * throughput is empty.
 */
#include "app/Orivane/Orivane/video_encoder_boot.h"

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_video_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"

namespace app::orivane {
namespace {

using app::runtime_system::QXKeyValueObject;
using framework::runtime::QXCoreValue;

// Turns whatever the node holds into an integer: true gives 1, 2.7 gives 2, and a value that is
// not a number gives 0, which switches a yes/no setting off.
std::int64_t integerOf(const QXCoreValue& value) {
  return std::visit(
      [](const auto& v) -> std::int64_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_arithmetic_v<V>) {
          return static_cast<std::int64_t>(v);
        } else {
          return 0;
        }
      },
      value);
}

// The bound side of node keys: each key keeps the last value and hands it to its setter.
class BoundSettings final : public QXKeyValueObject {
 public:
  using Apply = std::function<void(std::int64_t)>;
  // Key and setter are copied into the closures, so the map may be a temporary. The closures also
  // hold this object's address, so they are valid only as long as it lives.
  BoundSettings(std::string className, const std::map<std::string, Apply>& keys) : QXKeyValueObject(std::move(className)) {
    for (const auto& [key, apply] : keys) {
      // A key that was never written reads as no value, which keeps it apart from a stored 0.
      declareProperty(
          key, [this, key] { return values_.contains(key) ? std::optional<QXCoreValue>(values_.at(key)) : std::nullopt; },
          [this, key, apply](const QXCoreValue& value) {
            // Keeps the value as it came, before the conversion: after 2.7 is written the property
            // reads 2.7, although the setter was given 2.
            values_[key] = value;
            apply(integerOf(value));
          });
    }
  }

 private:
  std::map<std::string, QXCoreValue> values_;  // main thread
};

}  // namespace

VideoEncoderBoot::~VideoEncoderBoot() {
  // Shutting down is explicit because the helper, the bound setters and queued work hold
  // references too, so dropping this one need not end the service.
  if (service_) service_->shutdown();
}

void VideoEncoderBoot::create() {
  // Only a successful creation sets the service, so a call that found no channel can be repeated.
  if (service_) return;
  auto host = framework::networking::connectivity::ConnectivityHost::sharedInstance();
  auto channel = host ? host->channelForNumber(app::codec::QXVideoEncoderService::kVideoChannel) : nullptr;
  if (!channel) {
    framework::foundation::QXLog(__FILE__, __LINE__, framework::foundation::QXLogLevel::Error,
                                 "No video channel: the video encoder service is not created");
    return;
  }
  app::codec::QXVideoEncoderServiceEnvironment environment;
  environment.isVexa = [](const platform::coregraphics::NSScreen& screen) {
    return app::selection_manager::isVexa(screen);
  };
  service_ = app::codec::QXVideoEncoderService::serverService(std::move(channel), std::move(environment));
  // The selection is read here, on the calling thread; only handing it to the service happens on
  // the service's queue. The captured reference keeps the service alive until then.
  service_->serviceQueue()->async(
      [service = service_, selection = app::selection_manager::QXSelectionManager::shared().screenSelection()] {
        service->setScreenSelection(selection);
      });
  helper_ = std::make_shared<VideoEncoderHelper>(service_);
  // A new selection reaches the service through the selection manager's delegate (stop, new
  // selection, start): one restart, so one handshake, per change.

  const auto& video = app::runtime_system::TRGlobal::globalSystem().video();
  // Without the node the service and the helper still work, but no settings are bound.
  if (!video) return;
  auto service = service_;
  // These setters are called directly when a value arrives, not through the service's queue as the
  // selection is.
  auto serviceSide = std::make_shared<BoundSettings>(
      "QXVideoEncoderService",
      std::map<std::string, BoundSettings::Apply>{
          {"useRetinaResolution", [service](std::int64_t v) { service->setUseRetinaResolution(v != 0); }},
          {"useColorSync", [service](std::int64_t v) { service->setUseColorSync(v != 0); }},
          {"rateControlMode", [service](std::int64_t v) { service->setRateControlMode(static_cast<std::int32_t>(v)); }},
          {"manualRateControlMeteredThroughput",
           [service](std::int64_t v) { service->setManualRateControlMeteredThroughput(v); }},
          {"preferredCodecMode",
           [service](std::int64_t v) { service->setPreferredCodecMode(static_cast<std::int32_t>(v)); }}});
  // Each key needs an entry in the map above, since node and settings object use the same name for
  // it.
  for (const char* key :
       {"useRetinaResolution", "useColorSync", "rateControlMode", "manualRateControlMeteredThroughput", "preferredCodecMode"}) {
    video->bindKeypath(key, serviceSide, key);
  }
  auto helper = helper_;
  // These flags go to the helper and not straight to the service, because the helper restarts the
  // encoder along with the change. The cast keeps the low 8 bits, so 257 arrives as 1.
  auto helperSide = std::make_shared<BoundSettings>(
      "VideoEncoderHelper",
      std::map<std::string, BoundSettings::Apply>{
          {"debugOverlayFlags",
           [helper](std::int64_t v) { helper->setDebugOverlayFlags(static_cast<std::uint8_t>(v)); }}});
  video->bindKeypath("debugOverlayFlags", helperSide, "debugOverlayFlags");
  // Holds both settings objects for as long as this object lives, whatever the node itself keeps.
  bound_ = {serviceSide, helperSide};
}

void VideoEncoderBoot::stop() {
  // Only queues the stop, so the encoder may still be running when this returns.
  if (helper_) helper_->stop();
}

std::optional<std::int64_t> VideoEncoderBoot::smoothedMeteredThroughput() const {
  // No value means there is no encoder at all, which a caller can tell from a measured 0.
  if (!helper_) return std::nullopt;
  return helper_->smoothedMeteredThroughput();
}

}  // namespace app::orivane

/*
 * Makes the video service's builder out of the system environment, with the capture starter
 * swapped for one that records the platform's displays.
 */
#include "sorvik_services_server/video/capturer/service_builder.h"

#include <utility>

#include "sorvik_services_server/video/capturer/capturer.h"

namespace sorvik_services_server::video::capturer {

EncoderServiceBuilder screen_service_builder(sorvik_orivane::SharedOrivane region,
                                             std::shared_ptr<const sorvik_runtime::store::GlobalState> state,
                                             float fps_limit, sorvik_screencap::capture::CapturePlatform platform) {
  ServiceEnvironment environment = ServiceEnvironment::system();
  // The environment shares its pipeline as const, so a changed copy takes its place. The state
  // must not be null: it is read for the starter before the return moves it on.
  auto pipeline = *environment.pipeline;
  pipeline.start_capturer = screen_capture_starter(region, *state, std::move(platform));
  environment.pipeline = std::make_shared<const PipelineEnvironment>(std::move(pipeline));
  return EncoderServiceBuilder{std::move(state), orivane_controller(std::move(region)), fps_limit,
                               std::move(environment)};
}

}  // namespace sorvik_services_server::video::capturer

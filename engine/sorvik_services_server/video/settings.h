// The two settings of the state tree that the video service's main thread follows: the selected
// screen ("screen.selected_screen_index") and the retina resolution ("video.use_retina_resolution"),
// each read and observed. Behind an interface so that a test can close an observer's queue; the
// service's own form reads the shared state tree.
#pragma once

#include <cstdint>
#include <memory>

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime_core/observe/observer.h"

namespace sorvik_services_server::video {

using sorvik_runtime_core::observe::Observer;
using StateTree = std::shared_ptr<const sorvik_runtime::store::GlobalState>;

class VideoSettings {
 public:
  virtual ~VideoSettings() = default;
  virtual std::int32_t selected_screen_index() const = 0;
  virtual bool use_retina_resolution() const = 0;
  virtual Observer observe_selected_screen_index() const = 0;
  virtual Observer observe_use_retina_resolution() const = 0;
};

std::shared_ptr<VideoSettings> state_tree_settings(StateTree tree);

}  // namespace sorvik_services_server::video

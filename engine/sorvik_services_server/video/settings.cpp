/*
 * Forwards reads and observers of two settings to a shared state tree, and hands out the process's
 * steady clock. Both come back as interface pointers, so callers depend on neither concrete class
 * and a test can substitute its own.
 */
#include "sorvik_services_server/video/settings.h"

#include <utility>

#include "sorvik_services_server/video/clock.h"

namespace sorvik_services_server::video {
namespace {

class TreeSettings final : public VideoSettings {
 public:
  explicit TreeSettings(StateTree tree) : tree_(std::move(tree)) {}
  std::int32_t selected_screen_index() const override { return tree_->screen.selected_screen_index(); }
  bool use_retina_resolution() const override { return tree_->video.use_retina_resolution(); }
  Observer observe_selected_screen_index() const override { return tree_->screen.observe_key("selected_screen_index"); }
  Observer observe_use_retina_resolution() const override { return tree_->video.observe_key("use_retina_resolution"); }

 private:
  StateTree tree_;
};

class Steady final : public MonotonicClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<VideoSettings> state_tree_settings(StateTree tree) { return std::make_shared<TreeSettings>(std::move(tree)); }

std::shared_ptr<const MonotonicClock> steady_clock() {
  // Built on the first call and shared by every later one; C++ guarantees that this initialisation
  // runs once even when threads race.
  static const auto kClock = std::make_shared<const Steady>();
  return kClock;
}

}  // namespace sorvik_services_server::video

/*
 * Makes virtual displays that exist only as entries in a live list, and logs what was asked for.
 * create() adds an entry and returns a handle, the handle's destructor takes the entry out again,
 * and terminate() sends the entry's callback to the main queue. One lock guards the log, the live
 * list, the id counter and the failure reason.
 */
#include <algorithm>
#include <utility>

#include "platform/coregraphics/virtual_display.h"

namespace platform::coregraphics {

// The fake's handles point back at their factory, which the tests keep alive longer.
class RecordingVirtualDisplayFactory::Handle final : public VirtualDisplay {
 public:
  Handle(RecordingVirtualDisplayFactory& owner, DisplayId id) : owner_(owner), id_(id) {}
  ~Handle() override { owner_.release(id_); }
  DisplayId displayID() const override { return id_; }

 private:
  RecordingVirtualDisplayFactory& owner_;
  DisplayId id_;
};

RecordingVirtualDisplayFactory::RecordingVirtualDisplayFactory(std::shared_ptr<dispatch::MainQueue> main_queue)
    : mainQueue_(main_queue ? std::move(main_queue) : dispatch::main_queue()) {}

std::expected<std::unique_ptr<VirtualDisplay>, VirtualDisplayFailure> RecordingVirtualDisplayFactory::create(
    const VirtualDisplayDescriptor& descriptor, const VirtualDisplaySettings& settings, Termination terminated) {
  std::lock_guard held(lock_);
  // Logged ahead of both checks, so made() also holds the refused requests.
  made_.push_back({descriptor, settings});
  if (auto refused = unusable_settings(settings)) return std::unexpected(std::move(*refused));
  // A refusal does not use the reason up: it holds for later calls until failWith() replaces it.
  // Unusable settings are reported ahead of it.
  if (!failure_.empty()) return std::unexpected(VirtualDisplayFailure{failure_});
  const DisplayId id = ++nextID_;
  live_.push_back({id, std::move(terminated)});
  return std::make_unique<Handle>(*this, id);
}

void RecordingVirtualDisplayFactory::failWith(std::string reason) {
  std::lock_guard held(lock_);
  failure_ = std::move(reason);
}

std::vector<RecordingVirtualDisplayFactory::Made> RecordingVirtualDisplayFactory::made() const {
  std::lock_guard held(lock_);
  return made_;
}

std::size_t RecordingVirtualDisplayFactory::liveCount() const {
  std::lock_guard held(lock_);
  return live_.size();
}

void RecordingVirtualDisplayFactory::terminate(DisplayId id, const std::string& reason) {
  Termination callback;
  {
    std::lock_guard held(lock_);
    const auto it = std::find_if(live_.begin(), live_.end(), [id](const Live& live) { return live.id == id; });
    if (it == live_.end()) return;
    // Taking the callback out makes a second terminate() of the same id do nothing. The entry
    // itself stays, so liveCount() counts the display until its handle is destroyed.
    callback = std::exchange(it->terminated, {});
  }
  // Posted with the lock released, since a callback that destroys the handle ends in release(),
  // which takes the same lock.
  if (callback) mainQueue_->post([callback = std::move(callback), reason] { callback(reason); });
}

void RecordingVirtualDisplayFactory::release(DisplayId id) {
  std::lock_guard held(lock_);
  std::erase_if(live_, [id](const Live& live) { return live.id == id; });
}

}  // namespace platform::coregraphics

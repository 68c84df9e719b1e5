// An instance for tests: its adapter opens one RecordingDiffDevice, and either step can be
// refused as a machine without a usable device would. Records every request. Thread-safe. Its
// adapters share its state, so that one outliving the instance still opens the device, as the
// system instance's adapters do.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/metal/adapter.h"
#include "platform/metal/recording_diff_device.h"

namespace platform::metal {

class RecordingInstance final : public Instance {
 public:
  RecordingInstance();

  // No adapter matches any options.
  void refuse_adapters();
  // The adapter refuses its device with this text.
  void refuse_devices(std::string text);

  const std::shared_ptr<RecordingDiffDevice>& device() const { return state_->device; }
  std::vector<RequestAdapterOptions> adapter_requests() const;
  std::vector<DeviceDescriptor> device_requests() const;

  std::unique_ptr<Adapter> request_adapter(const RequestAdapterOptions& options) override;

 private:
  class RecordingAdapter;
  struct State {
    const std::shared_ptr<RecordingDiffDevice> device = std::make_shared<RecordingDiffDevice>();
    mutable std::mutex mutex;
    bool refuse_adapters = false;
    std::optional<std::string> device_refusal;
    std::vector<RequestAdapterOptions> adapter_requests;
    std::vector<DeviceDescriptor> device_requests;
  };

  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform::metal

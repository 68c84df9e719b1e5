/*
 * Plays an instance and its adapters over one shared State: the switches set by the test, the
 * request logs and the single device. Each request is logged and decided under the State's mutex,
 * so switches and requests may come from different threads.
 */
#include "platform/metal/recording_instance.h"

namespace platform::metal {

// Reads the refusal at each device request, so one set after this adapter was handed out still
// applies to it.
class RecordingInstance::RecordingAdapter final : public Adapter {
 public:
  explicit RecordingAdapter(std::shared_ptr<State> state) : state_(std::move(state)) {}

  AdapterInfo info() const override { return {"Recording", 0, 0, DeviceType::Cpu, "recording", "", "fake"}; }

  std::expected<std::shared_ptr<DiffDevice>, RequestDeviceError> request_device(
      const DeviceDescriptor& descriptor) override {
    std::lock_guard lock(state_->mutex);
    // Logged before the refusal check, so refused requests count too.
    state_->device_requests.push_back(descriptor);
    if (state_->device_refusal) return std::unexpected(RequestDeviceError{*state_->device_refusal});
    return state_->device;
  }

 private:
  std::shared_ptr<State> state_;
};

RecordingInstance::RecordingInstance() = default;

void RecordingInstance::refuse_adapters() {
  std::lock_guard lock(state_->mutex);
  state_->refuse_adapters = true;
}

void RecordingInstance::refuse_devices(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->device_refusal = std::move(text);
}

std::vector<RequestAdapterOptions> RecordingInstance::adapter_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->adapter_requests;
}

std::vector<DeviceDescriptor> RecordingInstance::device_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->device_requests;
}

std::unique_ptr<Adapter> RecordingInstance::request_adapter(const RequestAdapterOptions& options) {
  std::lock_guard lock(state_->mutex);
  // As with devices, the options are kept even when the answer is null.
  state_->adapter_requests.push_back(options);
  if (state_->refuse_adapters) return nullptr;
  return std::make_unique<RecordingAdapter>(state_);
}

}  // namespace platform::metal

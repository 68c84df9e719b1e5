#include "platform/metal/recording_instance.h"

namespace platform::metal {

class RecordingInstance::RecordingAdapter final : public Adapter {
 public:
  explicit RecordingAdapter(RecordingInstance& instance) : instance_(instance) {}

  AdapterInfo info() const override { return {"Recording", 0, 0, DeviceType::Cpu, "recording", "", "fake"}; }

  std::expected<std::shared_ptr<DiffDevice>, RequestDeviceError> request_device(
      const DeviceDescriptor& descriptor) override {
    std::lock_guard lock(instance_.mutex_);
    instance_.device_requests_.push_back(descriptor);
    if (instance_.device_refusal_) return std::unexpected(RequestDeviceError{*instance_.device_refusal_});
    return instance_.device_;
  }

 private:
  RecordingInstance& instance_;  // outlives its adapters in every test
};

RecordingInstance::RecordingInstance() = default;

void RecordingInstance::refuse_adapters() {
  std::lock_guard lock(mutex_);
  refuse_adapters_ = true;
}

void RecordingInstance::refuse_devices(std::string text) {
  std::lock_guard lock(mutex_);
  device_refusal_ = std::move(text);
}

std::vector<RequestAdapterOptions> RecordingInstance::adapter_requests() const {
  std::lock_guard lock(mutex_);
  return adapter_requests_;
}

std::vector<DeviceDescriptor> RecordingInstance::device_requests() const {
  std::lock_guard lock(mutex_);
  return device_requests_;
}

std::unique_ptr<Adapter> RecordingInstance::request_adapter(const RequestAdapterOptions& options) {
  std::lock_guard lock(mutex_);
  adapter_requests_.push_back(options);
  if (refuse_adapters_) return nullptr;
  return std::make_unique<RecordingAdapter>(*this);
}

}  // namespace platform::metal

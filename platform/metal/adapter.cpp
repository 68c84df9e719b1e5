/*
 * Answers the instance, adapter and device requests with the CPU diff device. The system instance
 * makes a small stateless adapter for each request, and the adapter hands out the one device that
 * system_default_device() shares. Neither step consults its options or fails.
 */
#include "platform/metal/adapter.h"

#include <fmt/format.h>

#include "platform/metal/cpu_diff_device.h"

namespace platform::metal {

namespace {

std::string_view to_string(DeviceType type) {
  switch (type) {
    case DeviceType::Other:
      return "Other";
    case DeviceType::IntegratedGpu:
      return "IntegratedGpu";
    case DeviceType::DiscreteGpu:
      return "DiscreteGpu";
    case DeviceType::VirtualGpu:
      return "VirtualGpu";
    case DeviceType::Cpu:
      return "Cpu";
  }
  return "Other";
}

class CpuAdapter final : public Adapter {
 public:
  AdapterInfo info() const override {
    // The same choice system_default_device() makes, so the name here agrees with the name of the
    // device that request_device returns.
    const Isa isa = best_isa();
    // Filled by position, in the field order of AdapterInfo; with AVX2 the driver_info reads "AVX2
    // tile kernels".
    return {fmt::format("CPU ({})", metal::to_string(isa)), 0, 0, DeviceType::Cpu, "platform::metal",
            fmt::format("{} tile kernels", metal::to_string(isa)), "Metal stand-in"};
  }
  std::expected<std::shared_ptr<DiffDevice>, RequestDeviceError> request_device(const DeviceDescriptor&) override {
    // Two requests give the same device, and the descriptor's label is not kept.
    return system_default_device();
  }
};

class SystemInstance final : public Instance {
 public:
  std::unique_ptr<Adapter> request_adapter(const RequestAdapterOptions&) override {
    return std::make_unique<CpuAdapter>();
  }
};

}  // namespace

std::string_view to_string(PowerPreference preference) {
  switch (preference) {
    case PowerPreference::None:
      return "None";
    case PowerPreference::LowPower:
      return "LowPower";
    case PowerPreference::HighPerformance:
      return "HighPerformance";
  }
  return "None";
}

std::string debug_text(const AdapterInfo& info) {
  return fmt::format(
      "AdapterInfo {{ name: \"{}\", vendor: {}, device: {}, device_type: {}, driver: \"{}\", driver_info: \"{}\", "
      "backend: \"{}\" }}",
      info.name, info.vendor, info.device, to_string(info.device_type), info.driver, info.driver_info, info.backend);
}

std::shared_ptr<Instance> system_instance() {
  // Made on the first call; the language makes that initialization safe when several threads
  // arrive at once.
  static const std::shared_ptr<Instance> instance = std::make_shared<SystemInstance>();
  return instance;
}

}  // namespace platform::metal

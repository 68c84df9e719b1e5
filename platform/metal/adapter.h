// How a compute device is found and opened, in the terms of the WebGPU model: an instance is
// asked for an adapter that matches options, and the adapter for a device. On Linux the system
// instance's one adapter is the CPU diff device; a recording fake can refuse either step. An
// instance and its adapters may be used from any thread; each request is answered at once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/metal/diff_device.h"

namespace platform::metal {

enum class PowerPreference : std::uint8_t { None, LowPower, HighPerformance };
std::string_view to_string(PowerPreference preference);  // "None", "LowPower", "HighPerformance"

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::None;
  bool force_fallback_adapter = false;
  bool operator==(const RequestAdapterOptions&) const = default;
};

enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

struct AdapterInfo {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  DeviceType device_type = DeviceType::Other;
  std::string driver;
  std::string driver_info;
  std::string backend;
};

// `AdapterInfo { name: "CPU (AVX2)", vendor: 0, device: 0, device_type: Cpu, driver: "…", … }`
std::string debug_text(const AdapterInfo& info);

// No optional features, the default limits and no trace: only the label is chosen.
struct DeviceDescriptor {
  std::string label;
  bool operator==(const DeviceDescriptor&) const = default;
};

struct RequestDeviceError {
  std::string text;
  bool operator==(const RequestDeviceError&) const = default;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual AdapterInfo info() const = 0;
  virtual std::expected<std::shared_ptr<DiffDevice>, RequestDeviceError> request_device(
      const DeviceDescriptor& descriptor) = 0;
};

class Instance {
 public:
  virtual ~Instance() = default;
  // Null when no adapter matches.
  virtual std::unique_ptr<Adapter> request_adapter(const RequestAdapterOptions& options) = 0;
};

// The machine's instance: its adapter opens the system default device.
std::shared_ptr<Instance> system_instance();

}  // namespace platform::metal

#include "platform/metal/diff_device.h"

#include "platform/metal/cpu_diff_device.h"

namespace platform::metal {

std::shared_ptr<DiffDevice> system_default_device() {
  static const std::shared_ptr<DiffDevice> device = std::make_shared<CpuDiffDevice>(best_isa());
  return device;
}

Buffer DiffDevice::create_buffer(const BufferDescriptor& descriptor) { return Buffer::create(descriptor); }

Texture DiffDevice::create_texture(const TextureDescriptor& descriptor) { return Texture::create(descriptor); }

// The CPU device runs every command to its end before the caller goes on, so the work before a
// map is always done and the answer can be given at once.
void DiffDevice::map_read(const Buffer& buffer, MapSignalSender signal) { answer_map(buffer, signal); }

}  // namespace platform::metal

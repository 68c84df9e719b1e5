/*
 * Both factories end in one constructor, which settles the device before the queue is built on it,
 * so device() can read it back from the queue.
 */
#include "framework/GPU/qxmbe_context.h"

namespace framework::gpu {

std::shared_ptr<QXMBEContext> QXMBEContext::newContext(std::shared_ptr<platform::metal::DiffDevice> device) {
  return std::make_shared<QXMBEContext>(std::move(device));
}

std::shared_ptr<QXMBEContext> QXMBEContext::newContext() { return newContext(nullptr); }

QXMBEContext::QXMBEContext(std::shared_ptr<platform::metal::DiffDevice> device)
    : queue_(device ? std::move(device) : platform::metal::system_default_device()) {}

}  // namespace framework::gpu

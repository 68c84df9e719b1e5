/*
 * Keeps a decoded key map in a cache in front of the stored one. Readers take the cached map or
 * decode it on demand, a write empties the cache, and the change notice decodes the new map into
 * it. The lock covers only the cache pointer, never the decoding.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_keyboard_system.h"

#include <fmt/format.h>

namespace app::runtime_system {

using framework::foundation::QXLogLevel;

TRKeyboardSystem::TRKeyboardSystem(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context)
    : QXCoreStateSystem(std::move(core), std::string(kPrefix), context.node) {}

std::shared_ptr<TRKeyboardSystem> TRKeyboardSystem::initWithCore(std::shared_ptr<QXCoreStateSync> core,
                                                                 const TRNodeContext& context) {
  auto node = std::make_shared<TRKeyboardSystem>(std::move(core), context);
  // Holds the node weakly, so a queued registration neither keeps it alive nor runs on a node that
  // is gone.
  auto observe = [weak = std::weak_ptr<TRKeyboardSystem>(node)] {
    if (const auto self = weak.lock()) self->addObserver(self, "keymap");
  };
  if (node->mainQueue()->isMainThread()) {
    observe();
  } else {
    node->mainQueue()->post(std::move(observe));
  }
  return node;
}

std::shared_ptr<TRRuntimeKeymap> TRKeyboardSystem::loadKeymap() const {
  platform::foundation::QXError error;
  auto keymap = core()->objectForKeyPath<TRRuntimeKeymap>(keypathForKey("keymap"), &error);
  // A map without normal mappings counts as a failure; there is no store error then, so the log
  // shows "(null)".
  if (keymap && keymap->normalMapping() && !keymap->normalMapping()->empty()) return keymap;
  log().write(QXLogLevel::Error,
              fmt::format("Failed to acquire keymap: {}", keymap ? std::string("(null)") : error.description));
  return nullptr;
}

std::shared_ptr<TRRuntimeKeymap> TRKeyboardSystem::keymapCache() const {
  std::lock_guard held(cacheLock_);
  return keymapCache_;
}

void TRKeyboardSystem::setKeymapCache(std::shared_ptr<TRRuntimeKeymap> keymap) const {
  std::lock_guard held(cacheLock_);
  keymapCache_ = std::move(keymap);
}

std::shared_ptr<TRRuntimeKeymap> TRKeyboardSystem::keymap() const {
  if (auto cached = keymapCache()) return cached;
  auto loaded = loadKeymap();
  std::lock_guard held(cacheLock_);
  // Another thread may have filled the cache during decoding; its map is kept and returned. A
  // failed load leaves the cache empty, so the next call tries again.
  if (!keymapCache_) keymapCache_ = std::move(loaded);
  return keymapCache_;
}

void TRKeyboardSystem::setKeymap(const std::shared_ptr<TRRuntimeKeymap>& keymap) const {
  setKeymapCache(nullptr);
  // Preset for a null key map, where the store is not called and would give no description.
  platform::foundation::QXError error{"QXCoreStateSync", 0, "nil is not an entity"};
  if (!keymap || !core()->setObject(*keymap, keypathForKey("keymap"), &error)) {
    log().write(QXLogLevel::Error, fmt::format("Error setting keymap: {}", error.description));
  }
}

// The key arrives without the node's prefix. A failed load stores null, which drops the old map.
void TRKeyboardSystem::systemDidChangeKeypath(QXCoreStateSystem& system, const std::string& keypath) {
  if (&system != this || keypath != "keymap") return;
  setKeymapCache(loadKeymap());
}

}  // namespace app::runtime_system

// The Mac keyboard's layout, key map and repeat settings, under "keyboard". The key map is decoded
// once into a cache that any thread may read; a write clears it, and a change of "keyboard.keymap"
// (whoever wrote it) refills it on the main queue.
#pragma once

#include <mutex>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_keymap.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

// The key map goes through the cache below, not through the table's accessors.
#define TR_KEYBOARD_KEYS(K)                                 \
  K(layout, Layout, RW, std::uint32_t)                     \
  K(keymap, Keymap, CA, std::shared_ptr<TRRuntimeKeymap>)  \
  K(keyRepeatDelay, KeyRepeatDelay, RW, float)             \
  K(keyRepeatInterval, KeyRepeatInterval, RW, float)       \
  K(displayFunctionKeys, DisplayFunctionKeys, RW, bool)    \
  K(capsLockActive, CapsLockActive, RW, bool)

class TRKeyboardSystem final : public QXCoreStateSystem, public QXCoreStateSystemKeypathObserver {
 public:
  static constexpr std::string_view kClassName = "TRKeyboardSystem";
  static constexpr std::string_view kPrefix = "keyboard";
  TRKeyboardSystem(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context);
  // Observes its own "keymap" key: at once on the main thread, else from the main queue.
  static std::shared_ptr<TRKeyboardSystem> initWithCore(std::shared_ptr<QXCoreStateSync> core,
                                                        const TRNodeContext& context);

  TR_NODE_KEYS(TR_KEYBOARD_KEYS)

  // The cached key map, loaded when the cache is empty; none (logged) when the store has none or
  // its normal map is empty. Any thread.
  std::shared_ptr<TRRuntimeKeymap> keymap() const;
  // Clears the cache, then writes.
  void setKeymap(const std::shared_ptr<TRRuntimeKeymap>& keymap) const;
  std::shared_ptr<TRRuntimeKeymap> keymapCache() const;
  void setKeymapCache(std::shared_ptr<TRRuntimeKeymap> keymap) const;

  void systemDidChangeKeypath(QXCoreStateSystem& system, const std::string& keypath) override;

  // Decodes the stored key map, without the cache.
  std::shared_ptr<TRRuntimeKeymap> loadKeymap() const;

 private:
  // Under a lock rather than std::atomic<std::shared_ptr> (whose form in this standard library
  // guards its pointer with a lock bit that ThreadSanitizer cannot follow), so that a read fills
  // only an empty cache: a map decoded before a write never replaces the one its change brought.
  mutable std::mutex cacheLock_;
  mutable std::shared_ptr<TRRuntimeKeymap> keymapCache_;
};

}  // namespace app::runtime_system

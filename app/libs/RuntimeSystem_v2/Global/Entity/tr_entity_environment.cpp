/*
 * Keeps one environment pointer for the process behind a mutex and hands out shared ownership, so
 * a reader's environment stays alive after another thread rebinds.
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"

#include <mutex>

namespace app::runtime_system {

namespace {

std::mutex& bindingLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const TREntityEnvironment>& bound() {
  static std::shared_ptr<const TREntityEnvironment> environment;
  return environment;
}

}  // namespace

const framework::foundation::QXLogWriter& TREntityEnvironment::log() const {
  static const framework::foundation::QXLogWriter engineLog;
  return engineLog;
}

TRFixedEntityEnvironment::TRFixedEntityEnvironment(std::uint32_t platform, std::shared_ptr<const TRRuntimeKeymap> keymap,
                                                   framework::foundation::QXLogSink sink)
    : platform_(platform), keymap_(std::move(keymap)), log_(std::move(sink)) {}

std::shared_ptr<const TREntityEnvironment> TREntityEnvironmentCurrent() {
  // One fallback object serves each call made while nothing is bound, so callers get a usable
  // environment and need no null check.
  static const auto unbound = std::make_shared<const TRFixedEntityEnvironment>(0);
  std::lock_guard held(bindingLock());
  return bound() ? bound() : unbound;
}

std::shared_ptr<const TREntityEnvironment> TRBindEntityEnvironment(std::shared_ptr<const TREntityEnvironment> environment) {
  std::lock_guard held(bindingLock());
  // After the swap the parameter holds the former binding, null if there was none, and returning
  // it lets a scope restore it.
  std::swap(bound(), environment);
  return environment;
}

}  // namespace app::runtime_system

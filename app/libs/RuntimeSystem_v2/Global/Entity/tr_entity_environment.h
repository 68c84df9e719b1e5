// What the state entities need from the tree they live in: the workspace platform of the driven
// computer, the current key map, and where their log lines go. The tree's root binds one
// environment for the process; tests bind a fixed one. Binding and reading may happen on any
// thread; an entity reads the bound environment once per operation that needs it.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Foundation/qx_log_sink.h"

namespace app::runtime_system {

class TRRuntimeKeymap;

// The workspace platform values.
inline constexpr std::uint32_t kTRWorkspacePlatformMac = 1;
inline constexpr std::uint32_t kTRWorkspacePlatformWindows = 2;

class TREntityEnvironment {
 public:
  virtual ~TREntityEnvironment() = default;
  // 1 the Mac, 2 Windows; any other value counts as neither.
  virtual std::uint32_t workspacePlatform() const = 0;
  // The keyboard node's current key map, or none.
  virtual std::shared_ptr<const TRRuntimeKeymap> currentKeymap() const = 0;
  // The engine's log unless overridden.
  virtual const framework::foundation::QXLogWriter& log() const;
};

// A platform, a key map and a log sink fixed at construction.
class TRFixedEntityEnvironment final : public TREntityEnvironment {
 public:
  explicit TRFixedEntityEnvironment(std::uint32_t platform, std::shared_ptr<const TRRuntimeKeymap> keymap = nullptr,
                                    framework::foundation::QXLogSink sink = {});
  std::uint32_t workspacePlatform() const override { return platform_; }
  std::shared_ptr<const TRRuntimeKeymap> currentKeymap() const override { return keymap_; }
  const framework::foundation::QXLogWriter& log() const override { return log_; }

 private:
  std::uint32_t platform_;
  std::shared_ptr<const TRRuntimeKeymap> keymap_;
  framework::foundation::QXLogWriter log_;
};

// The bound environment; with none bound, platform 0, no key map and the engine's log.
std::shared_ptr<const TREntityEnvironment> TREntityEnvironmentCurrent();
// Replaces the bound environment (null unbinds) and gives back the one it replaced.
std::shared_ptr<const TREntityEnvironment> TRBindEntityEnvironment(std::shared_ptr<const TREntityEnvironment> environment);

// Binds an environment for one scope and restores the previous one at its end.
class TRScopedEntityEnvironment {
 public:
  explicit TRScopedEntityEnvironment(std::shared_ptr<const TREntityEnvironment> environment)
      : previous_(TRBindEntityEnvironment(std::move(environment))) {}
  ~TRScopedEntityEnvironment() { TRBindEntityEnvironment(std::move(previous_)); }
  TRScopedEntityEnvironment(const TRScopedEntityEnvironment&) = delete;
  TRScopedEntityEnvironment& operator=(const TRScopedEntityEnvironment&) = delete;

 private:
  std::shared_ptr<const TREntityEnvironment> previous_;
};

}  // namespace app::runtime_system

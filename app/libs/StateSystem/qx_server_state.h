// The Mac's vended facts (QXServerStateProtocol): `model`, the machine's product name from the
// DMI table read once and kept, and `name`, which nothing sets and so is never vended. On connect
// it reports the machine to analytics: "Mac:<model>", then "MacInfo" with the display list and the
// locale. The tablet-driver, other-application and graphics-device checks have no counterpart
// here: their events are never sent and their attributes read "no". Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/libs/StateSystem/qx_vendable_state.h"
#include "framework/Analytics/qx_analytics.h"
#include "platform/coregraphics/display_list.h"

namespace app::state_system {

struct QXServerStateEnvironment {
  std::filesystem::path productNamePath = "/sys/class/dmi/id/product_name";
  // Null: the system's display list, made when analytics are reported.
  std::shared_ptr<platform::coregraphics::DisplayList> displays;
  // Empty: from LC_ALL, LC_MESSAGES or LANG ("en_US.UTF-8" gives "en_US").
  std::function<std::string()> localeIdentifier;
  // Empty: QXAnalytics::trackEvent.
  std::function<void(const char* event, const framework::analytics::Attributes& attributes)> trackEvent;
  framework::foundation::QXLogSink log;
};

// The locale identifier of the process's environment; "en_US_POSIX" when none is set.
std::string environment_locale_identifier();

class QXServerState final : public QXVendableState {
 public:
  explicit QXServerState(QXServerStateEnvironment environment = {});

  // None when the file cannot be read or is empty.
  std::optional<std::string> model() const;
  std::optional<std::string> name() const { return std::nullopt; }
  void trackAnalytics() override;

 private:
  void track(const char* event, const framework::analytics::Attributes& attributes) const;

  QXServerStateEnvironment environment_;
  mutable std::once_flag modelRead_;
  mutable std::optional<std::string> model_;
};

}  // namespace app::state_system

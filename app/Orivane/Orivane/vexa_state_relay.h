// Between the display-product session manager and the application delegate's callbacks: the
// manager is made at boot before the callbacks exist and reports to this relay from its task
// threads; the relay logs each state on the main queue and passes it on to the target set later,
// which hears the manager's current state as soon as it is set (the first Ready came before it).
// Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/Orivane/Orivane/delegate_callbacks.h"
#include "app/libs/Vexa/qx_vexa_session_manager.h"

namespace app::orivane {

class QXVexaStateRelay final : public app::vexa::QXVexaSesssionManagerDelegate {
 public:
  void vexaStateDidChange(app::vexa::QXVexaSessionState state) override;
  // `current` answers the manager's state now (none without a manager).
  void setTarget(std::weak_ptr<QXVexaSessionManagerDelegate> target,
                 std::function<std::optional<app::vexa::QXVexaSessionState>()> current);

 private:
  std::mutex lock_;
  std::weak_ptr<QXVexaSessionManagerDelegate> target_;
};

}  // namespace app::orivane

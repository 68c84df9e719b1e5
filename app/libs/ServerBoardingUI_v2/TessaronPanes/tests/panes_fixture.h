// The first panes over the onboarding's fixture (a whole state tree in memory, manual main queue,
// log recorder, texts shown as their keys), with animation groups run on the virtual clock: each
// group's animations apply at once when its delay has passed and its completion runs when its
// duration has passed too, and every group is recorded with the virtual time it began.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_discovery_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"
#include "app/libs/ServerBoardingUI_v2/tests/boarding_ui_fixture.h"
#include "platform/systemconfiguration/recording_wifi_reachability.h"

namespace app::server_boarding::tessaron_panes::testing {

struct AnimationGroup {
  double start;  // virtual seconds since the fixture began
  double duration;
  bool operator==(const AnimationGroup&) const = default;
};

class PanesTest : public server_boarding::testing::BoardingUITest {
 protected:
  double now() const { return std::chrono::duration<double>(queue->clock()->now() - origin_).count(); }

  QXPaneEnvironment paneEnvironment() {
    QXPaneEnvironment out;
    out.boarding = environment();
    out.fastAnimations = [fast = fast_] { return *fast; };
    out.activateApplication = [activations = activations_] { ++*activations; };
    out.animateViews = [this](double duration, double delay, std::function<void()> animations,
                              std::function<void()> completion) {
      queue->postAfter(interface_helpers::secondsToDuration(delay),
                       [this, duration, animations = std::move(animations), completion = std::move(completion)] {
                         groups.push_back({now(), duration});
                         interface_helpers::QXTransaction::beginNoActions();
                         if (animations) animations();
                         interface_helpers::QXTransaction::commit();
                         if (completion) queue->postAfter(interface_helpers::secondsToDuration(duration), completion);
                       });
    };
    return out;
  }

  // The discovery pane on Wi-Fi "Studio" (wlan0), its link up and reachable, displays to spare.
  QXDiscoveryEnvironment studioDiscoveryEnvironment() {
    QXDiscoveryEnvironment env;
    env.panes = paneEnvironment();
    env.wifi = std::make_shared<platform::corewlan::FixedWifiClient>("wlan0", "Studio", 144.0);
    env.linkUp = [](const std::string&) { return true; };
    env.makeReachability = [] { return std::make_shared<platform::systemconfiguration::RecordingWifiReachability>(true); };
    env.displayLimitReached = [] { return false; };
    return env;
  }

  void setFast(bool fast) { *fast_ = fast; }
  int activations() const { return *activations_; }

  std::vector<AnimationGroup> groups;

 private:
  std::shared_ptr<bool> fast_ = std::make_shared<bool>(false);
  std::shared_ptr<int> activations_ = std::make_shared<int>(0);
  platform::dispatch::Instant origin_ = queue->clock()->now();
};

inline double alphaOfView(const QWidget* view) { return alphaOf(view); }

// Group starts and durations compared to the millisecond.
inline bool sameTimeline(const std::vector<AnimationGroup>& a, const std::vector<AnimationGroup>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::abs(a[i].start - b[i].start) > 1e-3 || std::abs(a[i].duration - b[i].duration) > 1e-3) return false;
  }
  return true;
}

}  // namespace app::server_boarding::tessaron_panes::testing

/*
 * Sends one arbitrary peer message to a client preferences service that keeps its values in
 * in-memory defaults. The first input byte is the message type and the rest its body. After the
 * queue is drained, the stored container must still be a dictionary, and the getters are called to
 * show that they cope with whatever was stored.
 */
#include <cstdint>
#include <memory>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "app/libs/Preferences/qx_preferences_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "platform/dispatch/manual_main_queue.h"

using namespace app::preferences;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size == 0) return 0;
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
  peer_service_testing::RecordingLink link;
  auto service = framework::networking::connectivity::QXService::clientServiceWithChannel<QXPreferencesService>(
      link.channel(), QXUserDefaultsServiceDependencies{defaults, queue, [](auto, auto, auto, const auto&) {}});
  // A local change goes in first, so the peer's message meets a service that has already been
  // written to.
  service->setInteger(1, "handedness");
  link.receive(data[0], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  // Work posted to the manual queue runs here, before the stored container is inspected.
  queue->drain();
  const auto stored = defaults->objectForKey("QXPreferencesService");
  sorvik_fuzz::require(stored && stored->get<platform::foundation::PlistDictionary>() != nullptr,
                       "the container stays a dictionary");
  for (int button = 0; button < kQXSidebarButtonCount; ++button) {
    (void)service->buttonEnabled(button);
    (void)service->buttonTitle(button);
    // A shortcut that was read is also turned back into a property list, to exercise that
    // conversion on values taken from the message.
    if (auto shortcut = service->serverButtonShortcut(button)) (void)shortcut->plist();
  }
  (void)service->handedness();
  (void)service->preferredPenModel();
  (void)service->stylusButtonShortcut(0);
  return 0;
}

/*
 * Delivers one arbitrary message, its type in the first input byte and its body in the rest, to a
 * client state service, then reads the mirrored server state property by property.
 */
#include <cstdint>
#include <memory>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "app/libs/StateSystem/qx_state_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "platform/dispatch/manual_main_queue.h"

using namespace app::state_system;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size == 0) return 0;
  // The queue is handed to the service but not drained, so the checks see the state as it stands
  // when receive returns.
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  peer_service_testing::RecordingLink link;
  auto service = framework::networking::connectivity::QXService::clientServiceWithChannel<QXStateService>(
      link.channel(), QXStateServiceDependencies{queue, [](auto, auto, auto, const auto&) {}});
  link.receive(data[0], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const auto mirror = service->remoteStateForProtocol(QXServerStateProtocol());
  for (const auto& property : QXServerStateProtocol().properties) {
    const auto value = mirror->valueForProperty(property);
    // A property may be absent, but one that is present may not hold null.
    sorvik_fuzz::require(!value || !value->is_null(), "a null update removes its property");
  }
  (void)mirror->description();
  return 0;
}

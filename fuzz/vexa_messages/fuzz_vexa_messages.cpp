/*
 * Connects a server-side Vexa service to a recording link and delivers one message, its type in
 * the first input byte and its body in the rest. The handler and the observer are in place before
 * the link connects, so their counters cover everything the message causes. After the queue is
 * drained, the counters, the client's screen values and the link's sent messages are checked
 * against the message type.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "app/libs/Vexa/qx_vexa_service.h"
#include "platform/dispatch/manual_main_queue.h"

namespace {

using namespace app::vexa;
using sorvik_fuzz::require;

class CountingObserver final : public QXVexaServiceObserver {
 public:
  void didReceiveMoveVexaScreenInDirection(std::uint64_t, std::uint64_t) override { ++moves; }
  void didReceiveDisplaySystemPreferences() override { ++preferences; }
  int moves = 0;
  int preferences = 0;
};

bool sound(CGSize size) {
  // A NaN or an infinity in either dimension fails isfinite. Zero is allowed, so a size that no
  // message has set can pass.
  return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 0 && size.height >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size < 1) return 0;
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  peer_service_testing::RecordingLink link(QXChannelVexa);
  QXVexaServiceDependencies deps;
  deps.mainQueue = queue;
  deps.log = [](auto, auto, auto, const auto&) {};
  deps.writeServiceDidInit = [](bool) {};
  auto service = QXVexaService::serverServiceWithChannel<QXVexaService>(link.channel(), deps);
  auto observer = std::make_shared<CountingObserver>();
  // The test keeps its own pointer to the observer, as its counters are read after the message.
  service->addObserver(observer);
  int runs = 0;
  service->setDidInitHandler([&runs] { ++runs; });
  link.connect();
  const std::uint8_t type = data[0];
  link.receive(type, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  queue->drain();
  require(sound(service->clientScreenSize()) && sound(service->clientScreenPhysicalDimensions()),
          "client sizes are finite and non-negative");
  require(std::isfinite(service->clientScreenScale()) && std::isfinite(service->clientScreenRefresh()),
          "scale and refresh are finite");
  // This holds in both directions: an init message has to mark the service whatever its body, and
  // no other type may do so.
  require(service->didInit() == (type == kQXVexaInitMessage), "only an init marks the service initialised");
  require(runs == (type == kQXVexaInitMessage ? 1 : 0), "the handler runs once per init");
  // A move may be dropped because of its body, so only an upper limit is set here, unlike the
  // exact count required for type 4.
  require(observer->moves <= (type == kQXVexaMoveMessage ? 1 : 0), "a move reaches the observer at most once");
  require(observer->preferences == (type == kQXVexaDisplayPreferencesMessage ? 1 : 0), "type 4 always reaches it");
  require(link.takeSent().empty(), "the server answers nothing");
  return 0;
}

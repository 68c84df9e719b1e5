// Input: one byte choosing the message (initial values, difference, verification), then the
// payload as the peer sent it. Whatever is applied, the layout's own network form written back
// changes nothing, and the believed peer state stays a dictionary that converts to JSON.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "../require.h"
#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_plist_json.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/Keyboard/tr_runtime_keyboard.h"
#include "app/libs/RuntimeSystem_v2/Service/qx_runtime_service.h"
#include "app/libs/RuntimeSystem_v2/Service/qx_runtime_system_sync.h"
#include "framework/Networking/Connectivity/qx_channel.h"
#include "platform/dispatch/manual_main_queue.h"

namespace {

using namespace app::runtime_system;
using framework::networking::connectivity::QXChannel;
using framework::networking::connectivity::QXChannelDriver;
using framework::networking::data::QXReadData;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // These settings are process-wide, so they are made once and the same queue serves every input.
  // The layout and service below are new each time.
  static const auto queue = [] {
    auto made = std::make_shared<platform::dispatch::ManualMainQueue>();
    QXRuntimeObject::setObserverCallbackQueue(made);
    QXRuntimeObject::setLogSink([](auto, auto, auto, const auto&) {});
    QXRuntimeService::setSyncQueue(made);
    return made;
  }();
  if (size == 0) return 0;
  static const auto channel = QXChannel::channelWithNumber(7, "Runtime", std::make_shared<QXChannelDriver>());
  auto layout = QXRuntimeSystem::make<TRRuntimeKeyboardLayout>("layout");
  auto service = QXRuntimeService::serverServiceWithChannel(channel, layout);
  const auto message = QXReadData::readDataWithBytes(data + 1, size - 1);
  // A payload that does not read as a property list is not applied, but the checks below still run
  // on the fresh layout.
  if (const auto payload = message->propertyList()) {
    // The remainder picks the handler: a first byte of 4 gives 1, the difference message.
    switch (data[0] % 3) {
      case 0: service->receiveInitPlist(*payload); break;
      case 1: service->receiveSyncronizePlist(*payload); break;
      default: service->receiveVerifyPlist(*payload); break;
    }
  }
  // Lets work queued while applying the message finish before the layout's form is taken.
  queue->drain();
  const auto form = networkPlistRepresentationForPropertyTruth(*layout, 0);
  if (form) {
    layout->updateObjectPlistValues(&*form);
    // The form is built a second time from the updated layout, so a value that changes when
    // converted out and back in shows up as a difference.
    sorvik_fuzz::require(networkPlistRepresentationForPropertyTruth(*layout, 0) == form,
                         "the network form written back reads back the same");
  }
  // Checked for every non-empty input, even when no payload was applied.
  sorvik_fuzz::require(jsonFromPlist(service->remoteSystemState()).has_value(),
                       "the believed peer state has a JSON form");
  // Empties the shared queue, including anything the write-back queued, so that it does not run
  // during the next input.
  queue->drain();
  return 0;
}

/*
 * Plays a single peer message against an RPC service and checks both what runs and what is sent
 * back. The first input byte is the message type and the rest its payload. The target is
 * registered before the link connects, and the queue is drained before the answers are collected,
 * so that queued work has had its turn.
 */
#include <cstdint>
#include <memory>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "app/libs/RPC/qx_rpc_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "platform/dispatch/manual_main_queue.h"

namespace {

using namespace app::rpc;
using sorvik_fuzz::require;

// The first method takes a text and a number and must be given a completion; reset takes no
// arguments, and its handler ignores the completion.
const QXRPCProtocol kProtocol{"QXFuzzProtocol",
                              {{"setTitle:forButton:completion:", {QXRPCArgumentKind::Text, QXRPCArgumentKind::Number}, true},
                               {"reset", {}, false}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size == 0) return 0;
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  peer_service_testing::RecordingLink link;
  auto service = framework::networking::connectivity::QXService::clientServiceWithChannel<QXRPCService>(
      link.channel(), QXRPCServiceDependencies{queue, [](auto, auto, auto, const auto&) {}});
  QXRPCTarget target;
  target["setTitle:forButton:completion:"] = [](const auto& arguments, const QXRPCCompletion& done) {
    require(arguments.size() == 2 && is_kind(arguments[0], QXRPCArgumentKind::Text) &&
                is_kind(arguments[1], QXRPCArgumentKind::Number) && done != nullptr,
            "a call runs only with the table's kinds");
    done(std::nullopt);
  };
  target["reset"] = [](const auto& arguments, const QXRPCCompletion&) {
    require(arguments.empty(), "reset takes no arguments");
  };
  // Present in the target but absent from kProtocol, so it can run only if the service looks
  // methods up without consulting the table.
  target["secret"] = [](const auto&, const QXRPCCompletion&) { require(false, "a method outside the protocol ran"); };
  service->registerObject(std::move(target), "buttons", kProtocol);
  link.connect();
  // A one-byte input gives an empty payload: the pointer is then one past the end, with length 0.
  link.receive(data[0], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  queue->drain();
  // No answer at all is accepted; only those that were sent are checked.
  for (const auto& answer : link.takeSent()) {
    require(answer.type == kQXRPCErrorMessage || answer.type == kQXRPCCompletionMessage, "only answers are sent");
    const auto json = answer.json();
    require(json.has_value() && json->as_object() != nullptr && json->as_object()->contains("uuid"),
            "an answer names its call");
  }
  return 0;
}

/*
 * Requests one document from a data transfer service and plays arbitrary peer messages at it, then
 * disconnects. It checks that progress stays between 0 and 1, that completions don't outnumber the
 * events that can end a request, and that no file other than the requested one appears in the
 * target directory.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "app/libs/DataTransfer/qx_data_transfer_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "platform/dispatch/manual_main_queue.h"

using namespace app::data_transfer;
using sorvik_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  peer_service_testing::RecordingLink link(7);
  QXDataTransferDependencies deps;
  deps.mainQueue = queue;
  deps.log = [](auto, auto, auto, const auto&) {};
  // Returns at once, so a pause the service asks for costs no real time.
  deps.pause = [](std::chrono::milliseconds) {};
  auto service = framework::networking::connectivity::QXService::clientServiceWithChannel<QXDataTransferService>(
      link.channel(), deps);
  const auto dir = std::filesystem::temp_directory_path() / "fuzz-transfer";
  // Starts from an empty directory, since the check at the end looks at whatever is in it.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  link.connect();
  std::size_t endings = 0;  // headers and refusals: each may complete the request once
  std::size_t completions = 0;
  service->requestDataForIdentifier(
      "doc", dir / "received",
      [](const std::string&, double fraction) {
        // An empty chunk reports no progress yet (0); no chunk may take the share past the whole.
        require(fraction >= 0 && fraction <= 1, "progress is a share of a known whole");
      },
      [&](const std::optional<QXDataTransferError>&, const std::string&) { ++completions; });
  for (std::size_t at = 0; at + 2 <= size;) {
    const std::uint8_t type = data[at];
    // A record is a type, a length and a payload, with the length cut to what is left: in a 5-byte
    // input starting with a length of 200, the payload is 3 bytes.
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    if (type == kQXDataTransferHeaderMessage || type == kQXDataTransferNoProviderMessage) ++endings;
    link.receive(type, std::string_view(reinterpret_cast<const char*>(data + at + 2), length));
    at += 2 + length;
  }
  link.disconnect();
  // Work on the manual queue waits for this drain, so completions are counted after it. One header
  // and one refusal allow at most three, the disconnection included.
  queue->drain();
  require(completions <= endings + 1, "one completion per header or refusal, and one for the disconnection");
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    require(entry.path().filename() == "received", "only the requested file is written");
  std::filesystem::remove_all(dir);
  return 0;
}

// A scripted server manager for the host's tests: events queued by the test come out of the poll
// in order, every control call is recorded, and the connection data, input receivers and session
// handles are heap objects released by the fakes (AddressSanitizer sees any use after release).
// The session's senders, receivers and quality locks are FakeEngine handles. One at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectivity_fakes.h"
#include "framework/Networking/Connectivity/qx_host_delegate.h"
#include "framework/Networking/Connectivity/qx_peer_to_peer_manager.h"
#include "framework/Networking/Connectivity/qx_server_manager_functions.h"

namespace qx_host_fakes {

struct FakeInputReceiver;

// One connected client: its record and the input it will deliver.
struct FakeClient {
  sorvik_conn_data_t* connData = nullptr;
  FakeInputReceiver* input = nullptr;
};

class ScriptedManager {
 public:
  explicit ScriptedManager(connectivity_fakes::FakeEngine& engine);
  ~ScriptedManager();
  ScriptedManager(const ScriptedManager&) = delete;
  ScriptedManager& operator=(const ScriptedManager&) = delete;

  framework::networking::connectivity::QXServerManagerFunctions functions() const;

  // Queues one poll answer: an event of `type` with `payload` (owned by the event), or a failure.
  void event(std::uint32_t type, void* payload = nullptr);
  void failure(std::int32_t code);
  // A client whose link reports `connectionType`; its ClientConnected event is queued.
  FakeClient connect(std::uint32_t connectionType);
  // Input records for a client's receiver; end() makes it answer -1000 once drained.
  void input(const FakeClient& client, std::vector<std::uint8_t> record);
  void endInput(const FakeClient& client);
  // Ends every session receiver handed to a router, so its threads finish.
  void endReceivers();
  // Waits up to two seconds for the script to be used up and the poll to have answered "none".
  bool waitIdle();

  // Results of the next calls.
  std::int32_t newCode = 0;
  std::int32_t startCode = 0;
  std::int32_t qrTextCode = 0;
  std::int32_t qrCodeCode = 0;
  std::int32_t qualityCode = 0;
  bool inputReceiverFails = false;
  std::int32_t peerCode = 0;  // peer JSON, state handles, rebuild and reset

  // What happened, in order, as short texts ("start", "stop", "approve 1", "free event 3", ...).
  std::vector<std::string> calls() const;
  std::size_t count(const std::string& call) const;
  void record(std::string call);
  void clear();
  bool waitFor(const std::string& call) const;

  // Internal to the fakes.
  connectivity_fakes::FakeEngine& engine;
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::deque<std::pair<std::int32_t, sorvik_server_manager_event_t*>> script;
  std::vector<std::string> calls_;
  std::vector<void*> receivers;
  std::vector<std::string> receiverNames;
  int idlePolls = 0;
  // Input receivers handed out and released, never cleared.
  std::atomic<int> inputsTaken{0};
  std::atomic<int> inputsFreed{0};
  int clients = 0;
};

// The payload of a QrCodeGenerated event, owned by the event.
void* qrInfo(std::string text, std::vector<std::uint8_t> modules);

// The peer-to-peer manager's calls, as texts.
class RecordingPeerToPeerManager : public framework::networking::connectivity::QXPeerToPeerManager {
 public:
  void startDiscovery() override { add("startDiscovery"); }
  void startDiscoveryDelayed() override { add("startDiscoveryDelayed"); }
  void shutdown() override { add("shutdown"); }
  void setupSorvikSessionStaticChannelsWithChannels(const sorvik_session_channels_t*) override {
    add("setupSorvikSessionStaticChannels");
  }
  void activeConnectionInterfaceUpdate(std::int64_t oldType, std::int64_t newType) override {
    add("interface " + std::to_string(oldType) + " -> " + std::to_string(newType));
  }
  std::vector<std::string> calls() const;

 private:
  void add(std::string call);
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace qx_host_fakes

/*
 * Plays a peer's byte stream to an ESPeerConnection in the coordinator role and checks the pairing
 * rules on what it sent and what it asked the host to store. A framer first turns the stream into
 * arrivals, which a recording connection then delivers one by one, with the queues settled after
 * each. If the host was asked for a pairing decision, the input may answer it, and the checks
 * follow. The main queue and the clock are manual, so main queue work runs when settle drains it.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "../../framework/Networking/P2P/tests/recording_es_host.h"
#include "../quiet_logs.h"
#include "../require.h"
#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "framework/Networking/P2P/es_peer_connection.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/network/recording_connection.h"

namespace p2p = framework::networking::p2p;
using platform::network::Received;
using sorvik_fuzz::require;

namespace {

void dropLine(framework::foundation::QXLogLevel, const std::string&) {}

std::size_t countOf(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), item));
}

}  // namespace

// Byte 0: bit 0 the peer is paired, bit 1 the user answers, bit 2 with yes, the rest the size of
// the pieces the stream arrives in. The remaining bytes are the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  sorvik_fuzz::quiet_logs();
  // Replaces a process-wide log sink, which is put back to null before returning.
  framework::networking::connectivity::internal::exchange_log_sink(&dropLine);
  const bool paired = bytes[0] & 1;
  const bool answers = bytes[0] & 2;
  const bool yes = bytes[0] & 4;
  // The upper five bits give pieces of 1 to 32 bytes. A first byte of 47 means a paired peer, an
  // answer of yes, and pieces of 1 + 5 = 6 bytes.
  const std::size_t piece = 1 + (bytes[0] >> 3);
  const std::span<const std::uint8_t> stream(bytes + 1, size - 1);

  auto main = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto host = std::make_shared<p2p_fakes::RecordingESHost>();
  host->paired = paired;
  host->ourPeerInfo = R"({"peer_id":"mac","name":"Mac","last_seen":1})";
  auto connection = std::make_shared<platform::network::RecordingConnection>();
  platform::network::Path path;
  // Both ends name awdl0, the one interface that interfaceAllowed below accepts and the
  // configuration asks for.
  path.localInterface = path.remoteInterface = platform::network::Interface{"awdl0", platform::network::InterfaceType::wifi};
  connection->setPath(path);
  p2p::ESPeerConnection::Environment environment;
  environment.host = host;
  environment.clock = std::make_shared<platform::dispatch::ManualDispatchClock>();
  environment.mainQueue = main;
  environment.deniedPeers = std::make_shared<p2p::ESDeniedPeers>();
  environment.interfaceAllowed = [](std::string_view name) { return name == "awdl0"; };
  const p2p::ESConfig config(p2p::ESProtocol::tcp, p2p::ESConfig::SocketRole::Coordinator, p2p::ESInterface::awdl0,
                             p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1021, "2.1"}));
  auto peer = p2p::ESPeerConnection::make(connection, config, {}, std::nullopt, environment);
  auto settle = [&] {
    // Work on the connection queue may queue more work there, so one pass might not be enough; the
    // main queue is drained after these rounds.
    for (int i = 0; i < 4; ++i) peer->connectionQueue()->sync([] {});
    main->drain();
  };
  peer->start();
  connection->play(platform::network::ConnectionState::Kind::ready);
  settle();

  // What the framer makes of the stream, then its end.
  std::vector<Received> arrivals;
  std::vector<std::string> requests;
  p2p::ESCoordinatorFramerProtocol framer;
  bool broken = false;
  for (std::size_t at = 0; at < stream.size() && !broken; at += piece) {
    auto input = framer.handleInput(stream.subspan(at, std::min(piece, stream.size() - at)), false);
    for (auto& message : input.messages) {
      if (p2p::messageType(message.metadata) == p2p::ESCoordinatorMessageType::pairingApprovalRequest) {
        // Copied here because the body is moved into the arrival just below.
        requests.emplace_back(message.body.begin(), message.body.end());
      }
      arrivals.push_back(Received::bytes(std::move(message.body), true, std::move(message.metadata)));
    }
    if (input.failure) {
      // The failure takes its place behind the messages framed before it, and nothing after it is
      // framed.
      arrivals.push_back(Received::failure({EBADMSG, input.failure->text}));
      broken = true;
    }
  }
  Received end;
  end.isComplete = true;
  arrivals.push_back(end);

  bool asked = false;
  for (auto& arrival : arrivals) {
    // When the connection does not take an arrival, the remaining ones are dropped.
    if (!connection->answerReceive(std::move(arrival))) break;
    settle();
  }
  if (auto completion = host->takePairingCompletion()) {
    asked = true;
    // Left uncalled when the user does not answer, which leaves the pairing waiting.
    if (answers) completion(yes);
    settle();
  }

  std::vector<std::string> sent;
  for (const auto& message : connection->sent()) sent.emplace_back(p2p::textForm(p2p::messageType(message.context.framerMetadata)));
  const auto calls = host->calls();
  const bool approved = countOf(sent, "pairingApproved") > 0;
  require(countOf(sent, "pairingApproved") <= 1 && countOf(sent, "pairingApprovalDenied") <= 1 &&
              countOf(sent, "pairingApprovalWaitingForUserInteraction") <= 1,
          "each answer goes out at most once");
  require(!(approved && countOf(sent, "pairingApprovalDenied") > 0), "a pairing is approved or denied, never both");
  // Being paired already is enough for approval; otherwise the host must have been asked and the
  // answer must have been yes.
  require(!approved || paired || (asked && answers && yes), "approval only for a paired peer or after the user's yes");
  for (const auto& call : calls) {
    // A prefix test; the 12 used below is the length of this prefix with its space, so the rest of
    // the call is the stored request.
    if (call.rfind("approvePeer ", 0) != 0) continue;
    require(asked && answers && yes, "the store records a peer only after the user's yes");
    // The first request is the one that counts: a later one in the same stream must not replace
    // what the user was asked about.
    require(!requests.empty() && call.substr(12) == requests.front(), "the store records exactly the request received");
  }
  // An unanswered question is the one case in which an unapproved connection may stay open.
  const bool waiting = asked && !answers;
  require(approved || waiting || connection->cancels() > 0, "a pairing that cannot go on is closed");
  // Released while dropLine is still installed, so lines logged during its teardown are dropped
  // too.
  peer.reset();
  framework::networking::connectivity::internal::exchange_log_sink(nullptr);
  return 0;
}

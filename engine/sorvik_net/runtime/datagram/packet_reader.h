// The read side of a datagram runtime: the "Read" thread reads datagrams in batches, parses
// them, has the receive book audit their sequence numbers, reassembles segmented messages, hands
// Root messages to the pulse and the rest, in runs of one channel and type, to the session. A
// datagram that does not parse is dropped and counted; it never ends the thread. Between batches
// it alternates its own handle between waiting (up to the read time-out per receive) and draining
// without waiting; the shared socket's mode is never touched.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/latency.h"
#include "sorvik_net/runtime/datagram/pulse.h"
#include "sorvik_net/runtime/datagram/stats.h"
#include "sorvik_net/runtime/datagram/termination.h"
#include "sorvik_net/session/role.h"
#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::runtime::datagram::packet_reader {

using MessageBatchSender = sorvik_utils::channel::Sender<std::vector<protocol::NetworkMessage>>;

struct ReadLoopParams {
  SharedPulseState pulse_state;
  std::shared_ptr<std::atomic<bool>> running;
  std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> socket;
  MessageBatchSender incoming_tx;
  LostMessageSender lost_tx;
  PulseSender send_event_tx;
  RuntimeEventSender runtime_event_tx;
  connectivity::NetworkQualityLock network_quality;
  std::string socket_name;
  session::Role role = session::Role::Server;
  std::shared_ptr<DatagramStats> stats;
  std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(1);
  std::optional<latency::Latency> latency;  // a debugging aid; always empty here
};

sorvik_utils::thread::JoinHandle<void> start_readloop(ReadLoopParams params);

}  // namespace sorvik_net::runtime::datagram::packet_reader

// The write side of a datagram runtime: the "Write" thread takes every SocketSendEvent that the
// services and the pulse queue and forwards it, in arrival order, to the transmitter on the
// "Network Transmitter" thread, which it starts, stops and joins. It decides when the write side
// ends (Stop, the send channel gone, the transmitter gone, or `running` cleared, seen at least
// once per tick), clears `running` and reports one termination reason.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_net/runtime/datagram/pulse.h"
#include "sorvik_net/runtime/datagram/termination.h"
#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::runtime::datagram::packet_sender {

struct WriteLoopParams {
  SharedPulseState pulse_state;
  std::shared_ptr<std::atomic<bool>> running;
  std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> socket;
  sorvik_utils::channel::Receiver<SocketSendEvent> socket_send_rx;
  RuntimeEventSender runtime_event_tx;
  std::string socket_name;
  connectivity::ResolvedAdapterType adapter_type;
  // Dropped when the write side ends; nothing is sent on it.
  sorvik_utils::channel::Sender<std::monostate> disconnect_tx;
  std::chrono::steady_clock::duration tick = std::chrono::seconds(1);
};

sorvik_utils::thread::JoinHandle<void> start_writeloop(WriteLoopParams params);

}  // namespace sorvik_net::runtime::datagram::packet_sender

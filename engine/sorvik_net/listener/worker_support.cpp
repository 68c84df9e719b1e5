/*
 * Text helpers for the listener workers' log lines: one quotes the calling thread's name, the
 * other renders an accepted peer on a single line.
 */
#include "sorvik_net/listener/worker_support.h"

#include <fmt/core.h>

#include "sorvik_utils/thread.h"

namespace sorvik_net::listener::internal {

// Reads the name of the thread that calls it, so it has to be called on the thread being logged.
std::string quoted_thread_name() {
  const auto name = sorvik_utils::thread::current_name();
  return fmt::format("\"{}\"", name.empty() ? std::string_view("Unnamed") : name);
}

std::string accepted_peer_debug(const AcceptedPeer& peer) {
  std::string socket;
  if (const auto* quic = std::get_if<SocketType::PendingQuic>(&peer.socket.value)) {
    socket = quic->connection ? fmt::format("PendingQuic({})", quic->connection->remote_addr().to_string()) : "PendingQuic(None)";
  } else if (const auto* usb = std::get_if<SocketType::Usb>(&peer.socket.value)) {
    socket = fmt::format("Usb(fd: {})", usb->socket.get());
  } else {
    // Anything else is taken to be Tcp; a further socket alternative without its own branch would
    // make `std::get` throw `std::bad_variant_access`.
    socket = fmt::format("Tcp(fd: {})", std::get<SocketType::Tcp>(peer.socket.value).socket.get());
  }
  const std::string identifier = peer.peer_identifier ? fmt::format("Some({})", peer.peer_identifier->debug()) : "None";
  // The `{:?}` format quotes and escapes the name, so mac is shown as Some("mac") and a line break
  // in a name cannot split the log line.
  const std::string name = peer.peer_name ? fmt::format("Some({:?})", *peer.peer_name) : "None";
  return fmt::format("AcceptedPeer {{ socket: {}, our_role: {}, connectivity_source: {}, peer_identifier: {}, peer_name: {} }}", socket,
                     session::role_name(peer.our_role), connectivity_source_name(peer.connectivity_source), identifier, name);
}

}  // namespace sorvik_net::listener::internal

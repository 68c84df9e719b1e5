// `tablet-sim p2p --interface IF [run options]`: a tablet on a peer-to-peer link. It finds the
// server's coordinator service ("_TessaronP2P._tcp") on IF only, checks its TXT record, connects,
// asks for pairing approval with its lasting identity's peer record and prints the answer
// (waiting, denied or approved); then finds the session-data service ("_TessaronP2P._udp"),
// exchanges "helloTessaron", and makes the visit of `tablet-sim run` over a Client-role session
// on the engine's external socket, whose bytes it pumps: one coordinator message of type 11 per
// chunk of the coordinator side, one datagram per chunk of the session-data side.
// --session-data-from sends the session data from another address of ours (the server must refuse
// it); --idle waits that long on the started session before the visit.
#pragma once

#include <string_view>
#include <vector>

namespace tablet_sim {

// `args` from "p2p" on; 2 for a command line it cannot read.
int run_p2p(const std::vector<std::string_view>& args);

}  // namespace tablet_sim

// Ratios to read: BM_FramerDecode/N over BM_MemcpyFramed/N (what the framing costs over copying
// the bytes once), and BM_UsbInterfaceCheck over BM_Getifaddrs (what one USB check costs over one
// listing of the machine's interfaces).
#include <benchmark/benchmark.h>
#include <ifaddrs.h>

#include <cstring>
#include <vector>

#include "framework/Networking/P2P/es_config.h"
#include "framework/Networking/P2P/es_coordinator_protocol.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "interleaved_repetitions.h"

namespace {

using framework::networking::p2p::contentContext;
using framework::networking::p2p::ESConfig;
using framework::networking::p2p::ESCoordinatorFramerProtocol;
using framework::networking::p2p::ESCoordinatorMessageType;

// Frames the body with the framer's own output side, so the decoder is fed what the encoder
// writes. Both framing cases use it, which gives them the same byte count for the same argument.
std::vector<std::uint8_t> framedMessage(std::size_t bodySize) {
  std::vector<std::uint8_t> body(bodySize, 0x5A), out;
  ESCoordinatorFramerProtocol framer;
  framer.handleOutput(contentContext(ESCoordinatorMessageType::rawBytesPassthrough).framerMetadata, body, out);
  return out;
}

void BM_FramerDecode(benchmark::State& state) {
  const auto framed = framedMessage(static_cast<std::size_t>(state.range(0)));
  // One framer serves all passes. Each pass hands it exactly one whole message, and any result
  // other than one message without failure marks the case as an error.
  ESCoordinatorFramerProtocol framer;
  for (auto _ : state) {
    auto messages = framer.handleInput(framed, false);
    if (messages.failure || messages.messages.size() != 1) state.SkipWithError("decode lost the message");
    benchmark::DoNotOptimize(messages);
  }
  // Counts header and body together, as the memcpy case does, so the two rates can be divided
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * framed.size()));
}

void BM_MemcpyFramed(benchmark::State& state) {
  const auto framed = framedMessage(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The framer hands each body out in a buffer of its own: so does the baseline.
    std::vector<std::uint8_t> copy(framed.size());
    // The constructor has already zeroed the buffer, so a pass costs an allocation, a fill and
    // this copy.
    std::memcpy(copy.data(), framed.data(), framed.size());
    benchmark::DoNotOptimize(copy.data());
    // Together with DoNotOptimize, this keeps the compiler from dropping a copy into a buffer that
    // is about to be freed.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * framed.size()));
}

void BM_UsbInterfaceCheck(benchmark::State& state) {
  // Built outside the loop, so only the interface check is timed.
  const ESConfig usb(framework::networking::p2p::ESProtocol::tcp, ESConfig::SocketRole::Coordinator,
                     framework::networking::p2p::ESInterface::usb,
                     framework::networking::p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1, "1"}));
  for (auto _ : state) benchmark::DoNotOptimize(usb.isInterfaceAllowed("usb0"));
}

void BM_Getifaddrs(benchmark::State& state) {
  for (auto _ : state) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) state.SkipWithError("getifaddrs failed");
    benchmark::DoNotOptimize(list);
    // Each listing is allocated by getifaddrs and must be released in the same pass, so the time
    // covers both.
    freeifaddrs(list);
  }
}

// Both framing cases take the same sizes so that they pair up: 1 byte shows mostly the cost per
// message, 65536 mostly the cost per byte.
BENCHMARK(BM_MemcpyFramed)->Arg(1)->Arg(1024)->Arg(65536);
BENCHMARK(BM_FramerDecode)->Arg(1)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Getifaddrs);
BENCHMARK(BM_UsbInterfaceCheck);

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}

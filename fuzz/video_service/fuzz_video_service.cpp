/*
 * Drives the encoder service with a series of client messages, starting from a state chosen by the
 * first input byte. Each message has a type byte, a 2-byte little-endian length and a payload. It
 * is first parsed on its own, which tells whether it is valid, and then handled by the service.
 * State, controller and session last for the whole input, so later messages meet the effects of
 * earlier ones.
 */
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_services/shared/video_network.h"
#include "sorvik_services_server/video/encoder_service.h"
#include "sorvik_services_server/video/tests/support.h"

namespace {

using sorvik_fuzz::require;
using namespace video_test;

// Builds the starting state from kind modulo 4: 0 is idle, 1 awaits the init, 2 awaits the start
// and 3 has started, so a first byte of 7 gives a started service.
v::SharedServiceState state_of(std::uint8_t kind, const std::shared_ptr<FakeController>& controller,
                               const std::shared_ptr<ManualClock>& clock, SessionEnds& session) {
  auto [coordinator, coordinator_rx] = ch::bounded<sorvik_services_shared::ServerServiceEvent>(10);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Built for each kind, but moved into the state only in cases 1 and 2.
  v::HandshakingStateAwaitingInit init{ch::unbounded<v::ServiceCommand>().first,
                                       session.senders.session,
                                       coordinator,
                                       session.senders.disconnected,
                                       {},
                                       controller,
                                       nullptr,
                                       nullptr,
                                       flag,
                                       60.0f,
                                       clock,
                                       nullptr};
  switch (kind % 4) {
    case 0:
      return std::make_shared<v::StateLock>(v::ServiceState(v::ServiceState::Idle{coordinator}));
    case 1:
      return std::make_shared<v::StateLock>(v::ServiceState(std::move(init)));
    case 2:
      // Awaiting the start wraps the earlier state and adds the current time, taken from the same
      // manual clock that init holds.
      return std::make_shared<v::StateLock>(
          v::ServiceState(v::HandshakingStateAwaitingStart{std::move(init), clock->now(), {}}));
    default:
      return std::make_shared<v::StateLock>(
          v::ServiceState(v::StartedState{{}, {}, nullptr, ch::unbounded<v::LostBatch>().first, coordinator, flag}));
  }
}

bool accepted(const v::ClientInfo& c) { return v::checked_client_screen(c).has_value(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size == 0) return 0;
  auto controller = std::make_shared<FakeController>();
  auto clock = std::make_shared<ManualClock>();
  SessionEnds session;
  auto state = state_of(data[0], controller, clock, session);
  std::size_t at = 1;
  while (at + 3 <= size) {
    const std::uint8_t type = data[at];
    // The loop condition keeps size - at - 3 from wrapping. A length beyond the end is cut: with 5
    // bytes left, a declared 300 becomes 2.
    const std::size_t len = std::min<std::size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    const std::string payload(reinterpret_cast<const char*>(data + at + 3), len);
    at += 3 + len;

    auto read = sorvik_services_shared::video_network::process_client_msg(video_message(type, payload));
    // The lock is a temporary and is released at the end of this statement, before handle_msg is
    // given the same state.
    const std::string before = (*state->lock())->debug();
    const auto calls_before = controller->record().client_infos.size();
    v::EncoderService::handle_msg(state, controller, session.senders.stream, video_message(type, payload));
    const std::string after = (*state->lock())->debug();
    if (!read) {
      // The debug text stands in for the state, so the check covers what that text shows.
      require(after == before, "a refused message changes no state");
      require(controller->record().client_infos.size() == calls_before, "a refused message reaches no controller");
    }
    // The controller's record grows over the whole input, so screens from earlier messages are
    // checked again after each one.
    for (const auto& c : controller->record().client_infos) require(accepted(c), "only accepted screens reach the controller");
    for (const auto& m : session.sent()) {
      require(m.header.msg_type == 1, "the service sends only handshakes");
    }
  }
  return 0;
}

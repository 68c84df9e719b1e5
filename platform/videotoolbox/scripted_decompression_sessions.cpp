/*
 * Records the samples handed to decompression sessions and lets a test send pictures back through
 * each session's output function. Factory and sessions share one State, and each session also
 * shares an OutputGate with the functions that output() returns. A picture passes through the
 * gate's lock and reaches the callback only while the gate is live; the session's destructor
 * closes the gate. The gates stay in State, so output() also works for a session already
 * destroyed.
 */
#include "platform/videotoolbox/scripted_decompression_sessions.h"

#include "platform/videotoolbox/libavcodec_decompression_sessions.h"

namespace platform::videotoolbox {

struct ScriptedDecompressionSessions::State {
  // A session's output function while the session lives: as with the real decoding thread, its
  // destruction waits for a running call, and a call after it is dropped.
  struct OutputGate {
    // Held for the whole output call and kept apart from the state's mutex, so a callback may call
    // record() or decode_frame. It must not destroy its own session, whose destructor locks this
    // same mutex.
    std::mutex calling;
    bool live = true;
    DecompressionOutput output;
  };

  mutable std::mutex mutex;
  Script script;
  Record record;
  std::vector<std::shared_ptr<OutputGate>> gates;
};

namespace {

using OutputGate = ScriptedDecompressionSessions::State::OutputGate;

class ScriptedDecompressionSession final : public DecompressionSession {
 public:
  ScriptedDecompressionSession(std::shared_ptr<ScriptedDecompressionSessions::State> state, std::size_t index,
                               std::shared_ptr<OutputGate> gate)
      : state_(std::move(state)), index_(index), gate_(std::move(gate)) {}
  ~ScriptedDecompressionSession() override {
    {
      // Waits for a running output call, and is released before the state's mutex is taken, so the
      // two are never held together here.
      const std::lock_guard calling(gate_->calling);
      gate_->live = false;
    }
    const std::lock_guard lock(state_->mutex);
    ++state_->record.destroyed;
  }

  OSStatus decode_frame(std::vector<std::uint8_t> sample, std::uint64_t sample_number) override {
    const std::lock_guard lock(state_->mutex);
    // Recorded whatever the status, so a sample answered with a scripted failure is in the record
    // too.
    state_->record.samples.push_back({index_, std::move(sample), sample_number});
    auto& statuses = state_->script.decode_statuses;
    if (statuses.empty()) return kNoErr;
    const OSStatus status = statuses.front();
    statuses.pop_front();
    return status;
  }

 private:
  std::shared_ptr<ScriptedDecompressionSessions::State> state_;
  std::size_t index_;
  std::shared_ptr<OutputGate> gate_;
};

}  // namespace

ScriptedDecompressionSessions::ScriptedDecompressionSessions() : ScriptedDecompressionSessions(Script{}) {}

ScriptedDecompressionSessions::ScriptedDecompressionSessions(Script script) : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
}

std::expected<std::unique_ptr<DecompressionSession>, OSStatus> ScriptedDecompressionSessions::create(
    const DecompressionParameters& params, DecompressionOutput output) {
  const std::lock_guard lock(state_->mutex);
  state_->record.created.push_back(params);
  if (state_->script.create_status != kNoErr) return std::unexpected(state_->script.create_status);
  if (const auto status = decompression_parameters_status(params); status != kNoErr) return std::unexpected(status);
  auto gate = std::make_shared<OutputGate>();
  gate->output = std::move(output);
  // Only successful creations get a gate, while the record lists refused ones too: after one
  // refusal, the first session has index 0 but its parameters are at created[1].
  state_->gates.push_back(gate);
  return std::make_unique<ScriptedDecompressionSession>(state_, state_->gates.size() - 1, std::move(gate));
}

ScriptedDecompressionSessions::Record ScriptedDecompressionSessions::record() const {
  const std::lock_guard lock(state_->mutex);
  return state_->record;
}

DecompressionOutput ScriptedDecompressionSessions::output(std::size_t index) const {
  std::shared_ptr<OutputGate> gate;
  {
    const std::lock_guard lock(state_->mutex);
    // at() throws std::out_of_range for an index no session has.
    gate = state_->gates.at(index);
  }
  return [gate](OSStatus status, std::optional<PixelBuffer> image, std::uint64_t sample_number) {
    const std::lock_guard calling(gate->calling);
    if (gate->live) gate->output(status, std::move(image), sample_number);
  };
}

}  // namespace platform::videotoolbox

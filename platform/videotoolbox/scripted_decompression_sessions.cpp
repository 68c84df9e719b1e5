#include "platform/videotoolbox/scripted_decompression_sessions.h"

namespace platform::videotoolbox {

struct ScriptedDecompressionSessions::State {
  mutable std::mutex mutex;
  Script script;
  Record record;
  std::vector<DecompressionOutput> outputs;
};

namespace {

class ScriptedDecompressionSession final : public DecompressionSession {
 public:
  ScriptedDecompressionSession(std::shared_ptr<ScriptedDecompressionSessions::State> state, std::size_t index)
      : state_(std::move(state)), index_(index) {}
  ~ScriptedDecompressionSession() override {
    const std::lock_guard lock(state_->mutex);
    ++state_->record.destroyed;
  }

  OSStatus decode_frame(std::vector<std::uint8_t> sample, std::uint64_t sample_number) override {
    const std::lock_guard lock(state_->mutex);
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
  state_->outputs.push_back(std::move(output));
  return std::make_unique<ScriptedDecompressionSession>(state_, state_->outputs.size() - 1);
}

ScriptedDecompressionSessions::Record ScriptedDecompressionSessions::record() const {
  const std::lock_guard lock(state_->mutex);
  return state_->record;
}

DecompressionOutput ScriptedDecompressionSessions::output(std::size_t index) const {
  const std::lock_guard lock(state_->mutex);
  return state_->outputs.at(index);
}

}  // namespace platform::videotoolbox

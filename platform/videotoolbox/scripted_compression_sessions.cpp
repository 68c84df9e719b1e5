/*
 * Plays compression sessions from scripted answers and records what they were given. The factory
 * and its sessions share one State, guarded by its mutex and held by shared_ptr, so a session can
 * outlive the factory and the factory can still report a session that is gone. A caller goes from
 * create through prepare_to_encode_frames to the pool and encode_frame; until preparation succeeds
 * there is no pool and frames are refused. The script's queues belong to the factory, so two
 * sessions of one factory draw from the same ones.
 */
#include "platform/videotoolbox/scripted_compression_sessions.h"

#include "platform/videotoolbox/session_rules.h"

namespace platform::videotoolbox {

struct ScriptedCompressionSessions::State {
  std::mutex mutex;
  Script script;
  Record record;
};

namespace {

using State = ScriptedCompressionSessions::State;

// Shortens the shared queue, so the caller must hold the state's mutex. With {-12903} queued and
// kNoErr as fallback, the first call yields -12903 and later ones 0.
template <typename T>
T pop_or(std::deque<T>& queue, T fallback) {
  if (queue.empty()) return fallback;
  T front = std::move(queue.front());
  queue.pop_front();
  return front;
}

class ScriptedPool : public PixelBufferPool {
 public:
  ScriptedPool(std::shared_ptr<State> state, SessionParameters params) : state_(std::move(state)), params_(params) {}

  std::expected<PixelBuffer, CVReturn> create_pixel_buffer() override {
    std::lock_guard lock(state_->mutex);
    // A queued 0 uses up its turn as a success, so {0, -6662} lets the first buffer through and
    // fails the second.
    if (const auto code = pop_or(state_->script.pixel_buffer_returns, CVReturn{0}); code != 0) {
      return std::unexpected(code);
    }
    PixelBuffer buffer;
    // Creation refused sizes that are not positive, so these casts cannot wrap.
    buffer.width = static_cast<std::uint64_t>(params_.width);
    buffer.height = static_cast<std::uint64_t>(params_.height);
    buffer.bytes_per_row =
        state_->script.pool_bytes_per_row ? state_->script.pool_bytes_per_row : pool_bytes_per_row(buffer.width);
    buffer.storage.assign(buffer.height * buffer.bytes_per_row, 0);
    return buffer;
  }

 private:
  std::shared_ptr<State> state_;
  SessionParameters params_;
};

class ScriptedSession : public CompressionSession {
 public:
  ScriptedSession(std::shared_ptr<State> state, SessionParameters params, OutputCallback output)
      : state_(std::move(state)), params_(params), pool_(state_, params), output_(std::move(output)) {}
  // The body runs before state_ is released, so the mutex outlives the lock even if this session
  // holds the last reference.
  ~ScriptedSession() override {
    std::lock_guard lock(state_->mutex);
    ++state_->record.destroyed;
  }

  OSStatus set_property(std::string_view key, const PropertyValue& value) override {
    std::lock_guard lock(state_->mutex);
    // Recorded before it is answered, so refused writes show up in the record too.
    state_->record.properties.emplace_back(std::string(key), value);
    // A scripted status wins over the shared rules, even a kNoErr for a key they refuse.
    const auto found = state_->script.property_status.find(key);
    return found == state_->script.property_status.end() ? property_write_status(key, value) : found->second;
  }

  OSStatus prepare_to_encode_frames() override {
    std::lock_guard lock(state_->mutex);
    ++state_->record.prepared;
    prepared_ = state_->script.prepare_status == kNoErr;
    return state_->script.prepare_status;
  }

  PixelBufferPool* pixel_buffer_pool() override {
    std::lock_guard lock(state_->mutex);
    // The pool is a member of the session: the pointer is borrowed and ends with it.
    return state_->script.has_pool && prepared_ ? &pool_ : nullptr;
  }

  OSStatus encode_frame(PixelBuffer buffer, Time presentation_time, EncodeOptions options) override {
    std::optional<ScriptedCompressionSessions::Output> output;
    {
      std::lock_guard lock(state_->mutex);
      // Must be worked out before the buffer is moved into the record below.
      const bool fits = buffer.width == static_cast<std::uint64_t>(params_.width) &&
                        buffer.height == static_cast<std::uint64_t>(params_.height) &&
                        buffer.storage.size() >= buffer.bytes_per_row * buffer.height;
      state_->record.frames.push_back({std::move(buffer), presentation_time, options.force_key_frame});
      // The order decides what a refused frame uses up. An unprepared session or a wrong size
      // takes nothing from the script; a scripted failure takes its status but leaves the next
      // output for the next accepted frame.
      if (!prepared_) return kInvalidSessionErr;
      if (!fits) return kParameterErr;
      if (const auto status = pop_or(state_->script.encode_statuses, kNoErr); status != kNoErr) return status;
      if (!state_->script.outputs.empty()) {
        output = std::move(state_->script.outputs.front());
        state_->script.outputs.pop_front();
      }
    }
    // Called with the mutex released: a callback that calls record() or the session again would
    // otherwise lock it twice on one thread.
    if (output) output_(output->status, output->flags, std::move(output->sample));
    return kNoErr;
  }

 private:
  std::shared_ptr<State> state_;
  SessionParameters params_;
  ScriptedPool pool_;
  OutputCallback output_;
  bool prepared_ = false;  // a pool and frames only after a successful preparation
};

}  // namespace

ScriptedCompressionSessions::ScriptedCompressionSessions() : ScriptedCompressionSessions(Script{}) {}

ScriptedCompressionSessions::ScriptedCompressionSessions(Script script) : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
}

std::expected<std::unique_ptr<CompressionSession>, OSStatus> ScriptedCompressionSessions::create(
    const SessionParameters& params, OutputCallback output) {
  {
    std::lock_guard lock(state_->mutex);
    state_->record.created.push_back(params);
    // The scripted failure comes first, so it is returned even for parameters the rules refuse.
    if (state_->script.create_status != kNoErr) return std::unexpected(state_->script.create_status);
    if (const auto status = session_parameters_status(params); status != kNoErr) return std::unexpected(status);
  }
  return std::make_unique<ScriptedSession>(state_, params, std::move(output));
}

ScriptedCompressionSessions::Record ScriptedCompressionSessions::record() const {
  std::lock_guard lock(state_->mutex);
  return state_->record;
}

SampleBuffer make_sample(const std::vector<std::vector<std::uint8_t>>& units, bool key_frame,
                         std::vector<std::vector<std::uint8_t>> parameter_sets) {
  SampleBuffer sample;
  BlockBuffer data;
  for (const auto& unit : units) append_length_prefixed(data.bytes, unit);
  sample.data_buffer = std::move(data);
  // The 4 has to match the length prefix append_length_prefixed writes.
  sample.format_description = FormatDescription{std::move(parameter_sets), 4};
  if (!key_frame) sample.attachments = std::vector<SampleAttachments>{{.not_sync = true}};
  return sample;
}

}  // namespace platform::videotoolbox

/*
 * Appends the arguments of each compare, copy, creation and read map to logs behind one mutex,
 * then passes the pixel work to the scalar CPU device and creations to the DiffDevice base. The
 * accessors return copies made under that mutex, so a test may read a log while another thread is
 * still adding to it. A read map consumes the front of the script queue; a held one moves to a
 * second queue, from which the test answers or closes the oldest first.
 */
#include "platform/metal/recording_diff_device.h"

namespace platform::metal {

// The machine's device reports its kernels' vector width; a consumer sized by another width would
// meet it first on the machine.
RecordingDiffDevice::RecordingDiffDevice() : pipeline_(*CpuDiffDevice(best_isa()).new_diff_pipeline()) {}

// Unlike a map script, a refusal is not used up: it answers each later creation until this is
// called with nothing.
void RecordingDiffDevice::refuse_pipeline(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(error);
}

void RecordingDiffDevice::set_pipeline(Pipeline pipeline) {
  std::lock_guard lock(mutex_);
  pipeline_ = pipeline;
}

std::vector<RecordedCompare> RecordingDiffDevice::compares() const {
  std::lock_guard lock(mutex_);
  return compares_;
}

std::vector<RecordedCopy> RecordingDiffDevice::copies() const {
  std::lock_guard lock(mutex_);
  return copies_;
}

int RecordingDiffDevice::pipelines_created() const {
  std::lock_guard lock(mutex_);
  return pipelines_created_;
}

std::string RecordingDiffDevice::name() const { return "Recording"; }

std::expected<Pipeline, std::string> RecordingDiffDevice::new_diff_pipeline() {
  std::lock_guard lock(mutex_);
  if (refusal_) return std::unexpected(*refusal_);
  // Counted after the refusal check, so pipelines_created() tells successes, not attempts.
  ++pipelines_created_;
  return pipeline_;
}

void RecordingDiffDevice::compare_tiles(ConstImage current, ConstImage reference, Size size, Sampling sampling,
                                        std::span<std::uint32_t> flags) {
  {
    // The inner block drops the mutex before the pixels are compared, so a long compare does not
    // block the accessors or other recording threads.
    std::lock_guard lock(mutex_);
    compares_.push_back({size, sampling});
  }
  work_.compare_tiles(current, reference, size, sampling, flags);
}

void RecordingDiffDevice::copy_region(ConstImage source, Region region, Image destination, std::size_t x,
                                      std::size_t y) {
  {
    std::lock_guard lock(mutex_);
    copies_.push_back({region, x, y, destination.bytes_per_row});
  }
  work_.copy_region(source, region, destination, x, y);
}

std::vector<BufferDescriptor> RecordingDiffDevice::buffers_created() const {
  std::lock_guard lock(mutex_);
  return buffers_;
}

std::vector<TextureDescriptor> RecordingDiffDevice::textures_created() const {
  std::lock_guard lock(mutex_);
  return textures_;
}

std::vector<std::string> RecordingDiffDevice::maps() const {
  std::lock_guard lock(mutex_);
  return maps_;
}

Buffer RecordingDiffDevice::create_buffer(const BufferDescriptor& descriptor) {
  {
    std::lock_guard lock(mutex_);
    buffers_.push_back(descriptor);
  }
  return DiffDevice::create_buffer(descriptor);
}

Texture RecordingDiffDevice::create_texture(const TextureDescriptor& descriptor) {
  {
    std::lock_guard lock(mutex_);
    textures_.push_back(descriptor);
  }
  return DiffDevice::create_texture(descriptor);
}

void RecordingDiffDevice::script_map(MapScript script) {
  std::lock_guard lock(mutex_);
  map_scripts_.push_back(std::move(script));
}

void RecordingDiffDevice::map_read(const Buffer& buffer, MapSignalSender signal) {
  // A default script is a grant, which is what a map gets when the queue is empty.
  MapScript script;
  {
    std::lock_guard lock(mutex_);
    maps_.push_back(buffer.label());
    if (!map_scripts_.empty()) {
      script = std::move(map_scripts_.front());
      map_scripts_.pop_front();
    }
    if (script.kind == MapScript::Kind::Hold) {
      // Queued under the same lock that took the script, so held maps keep the order in which they
      // were asked for.
      held_maps_.push_back({buffer, std::move(signal)});
      held_changed_.notify_all();
      return;
    }
  }
  // From here on the script is a local and the mutex is free; answering needs nothing that it
  // guards.
  switch (script.kind) {
    case MapScript::Kind::Grant:
      answer_map(buffer, signal);
      return;
    case MapScript::Kind::Fail:
      answer_map(buffer, signal, MapError{std::move(script.error_text)});
      return;
    case MapScript::Kind::Close:
    case MapScript::Kind::Hold:
      return;  // the signal goes with this call
  }
}

void RecordingDiffDevice::wait_for_held_map() {
  std::unique_lock lock(mutex_);
  // The condition is tested under the lock before sleeping, so a map held earlier returns at once.
  // The map stays queued for answer_held_map or close_held_map.
  held_changed_.wait(lock, [&] { return !held_maps_.empty(); });
}

std::optional<RecordingDiffDevice::HeldMap> RecordingDiffDevice::take_held_map() {
  std::lock_guard lock(mutex_);
  if (held_maps_.empty()) return std::nullopt;
  HeldMap held = std::move(held_maps_.front());
  held_maps_.pop_front();
  return held;
}

void RecordingDiffDevice::answer_held_map(std::optional<MapError> failure) {
  if (auto held = take_held_map()) answer_map(held->buffer, held->signal, std::move(failure));
}

// Discarding the result destroys the held sender, which is what closes the signal.
void RecordingDiffDevice::close_held_map() { take_held_map(); }

}  // namespace platform::metal

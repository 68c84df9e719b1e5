// A diff device for tests: records every call, answers pipeline creation as told (a pipeline, or a
// refusal with its text; at first the pipeline of the machine's own device) and read maps as scripted (granted, refused, closed without an answer,
// or held until the test answers), and does the work with the scalar CPU kernels. Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/metal/cpu_diff_device.h"

namespace platform::metal {

struct RecordedCompare {
  Size size;
  Sampling sampling;
  bool operator==(const RecordedCompare&) const = default;
};

struct RecordedCopy {
  Region region;
  std::size_t x, y;
  std::size_t destination_bytes_per_row;
  bool operator==(const RecordedCopy&) const = default;
};

// How the device answers one read map.
struct MapScript {
  enum class Kind : std::uint8_t { Grant, Fail, Close, Hold };
  Kind kind = Kind::Grant;
  std::string error_text;  // for Fail

  static MapScript grant() { return {}; }
  static MapScript fail(std::string text) { return {Kind::Fail, std::move(text)}; }
  static MapScript close() { return {Kind::Close, {}}; }  // the signal released without an answer
  static MapScript hold() { return {Kind::Hold, {}}; }    // kept until answer_held_map or close_held_map
};

class RecordingDiffDevice final : public DiffDevice {
 public:
  RecordingDiffDevice();

  // Pipeline creation answers this text as its failure (nothing: success).
  void refuse_pipeline(std::optional<std::string> error);
  // The pipeline that creation returns (at first the one the machine's CPU device reports).
  void set_pipeline(Pipeline pipeline);

  // Answers of the next read maps, in order; maps beyond the script are granted.
  void script_map(MapScript script);
  // Blocks until a map is held.
  void wait_for_held_map();
  // Answers the oldest held map: the mapping, or `failure`; nothing when none is held.
  void answer_held_map(std::optional<MapError> failure = {});
  // Releases the oldest held map's signal without an answer.
  void close_held_map();

  std::vector<RecordedCompare> compares() const;
  std::vector<RecordedCopy> copies() const;
  int pipelines_created() const;
  std::vector<BufferDescriptor> buffers_created() const;
  std::vector<TextureDescriptor> textures_created() const;
  // Labels of the buffers asked to map, in order.
  std::vector<std::string> maps() const;

  std::string name() const override;  // "Recording"
  std::expected<Pipeline, std::string> new_diff_pipeline() override;
  void compare_tiles(ConstImage current, ConstImage reference, Size size, Sampling sampling,
                     std::span<std::uint32_t> flags) override;
  void copy_region(ConstImage source, Region region, Image destination, std::size_t x, std::size_t y) override;
  Buffer create_buffer(const BufferDescriptor& descriptor) override;
  Texture create_texture(const TextureDescriptor& descriptor) override;
  void map_read(const Buffer& buffer, MapSignalSender signal) override;

 private:
  struct HeldMap {
    Buffer buffer;
    MapSignalSender signal;
  };
  std::optional<HeldMap> take_held_map();

  CpuDiffDevice work_{Isa::Scalar};
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
  Pipeline pipeline_;
  int pipelines_created_ = 0;
  std::vector<RecordedCompare> compares_;
  std::vector<RecordedCopy> copies_;
  std::vector<BufferDescriptor> buffers_;
  std::vector<TextureDescriptor> textures_;
  std::vector<std::string> maps_;
  std::deque<MapScript> map_scripts_;
  std::deque<HeldMap> held_maps_;
  std::condition_variable held_changed_;
};

}  // namespace platform::metal

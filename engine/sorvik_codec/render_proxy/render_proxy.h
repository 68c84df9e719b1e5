// The bookkeeping that says when every codec a frame needs has delivered it, and which frames
// were dropped and are to be skipped. Owned by one thread (the frame aggregator or the decoder).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace sorvik_codec::render_proxy {

enum class Codec : std::uint8_t { Tile = 0, H264 = 1 };
enum class RequiredCodecConfig : std::uint8_t { TileAndH264 = 0, TileOnly = 1, H264Only = 2 };
enum class State : std::uint8_t { AwaitingData = 0, DroppedFrame = 1 };

std::string debug(Codec codec);
std::string debug(RequiredCodecConfig config);
std::string debug(State state);

std::set<Codec> codecs_of(RequiredCodecConfig config);
// TileOnly → Tile, H264Only → H264; TileAndH264 names two codecs and ends the process.
Codec single_codec(RequiredCodecConfig config);

struct FrameState {
  std::uint32_t frame_id = 0;
  std::optional<RequiredCodecConfig> required_codec_config;
  std::optional<std::set<Codec>> required_codecs;
  std::array<std::optional<Codec>, 2> ready_codecs;  // slot 0 filled first
  State state = State::AwaitingData;

  std::string debug() const;
  friend bool operator==(const FrameState&, const FrameState&) = default;
};

namespace render_proxy_error {
struct FrameNotFound {
  std::uint32_t frame_id;
};
struct FrameNotReadyAwaitingCodecData {
  std::vector<Codec> missing;
  std::uint32_t frame_id;
};
struct FrameRequiredCodecConfigNotFound {
  std::uint32_t frame_id;
};
}  // namespace render_proxy_error

using RenderProxyError =
    std::variant<render_proxy_error::FrameNotFound, render_proxy_error::FrameNotReadyAwaitingCodecData,
                 render_proxy_error::FrameRequiredCodecConfigNotFound>;

std::string to_string(const RenderProxyError& error);

// Records in insertion order; a look-up takes the first record of the id.
class RenderProxy {
 public:
  // Appends a record; the caller adds a frame once, before any readiness report.
  void add_frame(std::uint32_t frame_id, RequiredCodecConfig config);
  // Marks `codec` as delivered; without a record, appends one holding only that.
  void update_codec_ready(std::uint32_t frame_id, Codec codec);
  // Replaces any record of the id by a dropped one.
  void add_dropped_frame(std::uint32_t frame_id);
  // Success when every required codec has delivered; the record's state is not consulted.
  std::expected<void, RenderProxyError> ready_to_render(std::uint32_t frame_id) const;
  std::expected<FrameState, RenderProxyError> remove(std::uint32_t frame_id);
  std::expected<const FrameState*, RenderProxyError> frame_state(std::uint32_t frame_id) const;

  std::size_t size() const { return frames_.size(); }

 private:
  std::vector<FrameState>::iterator find(std::uint32_t frame_id);
  std::vector<FrameState>::const_iterator find(std::uint32_t frame_id) const;

  std::vector<FrameState> frames_;
};

}  // namespace sorvik_codec::render_proxy

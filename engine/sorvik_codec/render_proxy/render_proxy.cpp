/*
 * Keeps one record per frame id of which codecs the frame needs and which have delivered, and
 * answers whether it can be rendered. Adding a frame, reporting a codec and dropping a frame write
 * records into one vector; the readiness check and the state look-up only read them, and removal
 * hands a record out. They locate records through a linear search by id. Failed look-ups return
 * error values with a text form, while a broken internal expectation goes to fatal.
 */
#include "sorvik_codec/render_proxy/render_proxy.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sorvik_codec/fatal.h"

namespace sorvik_codec::render_proxy {
namespace {
constexpr std::string_view kRenderProxyTarget = "sorvik_codec::render_proxy::render_proxy";

// Works for both the ordered set of required codecs and the vector of missing ones. An empty range
// gives just the two brackets.
template <typename Range>
std::string debug_list(const Range& codecs, std::string_view open, std::string_view close) {
  std::vector<std::string> names;
  for (const auto c : codecs) names.push_back(debug(c));
  return fmt::format("{}{}{}", open, fmt::join(names, ", "), close);
}
}  // namespace

std::string debug(Codec codec) { return codec == Codec::Tile ? "Tile" : "H264"; }

std::string debug(RequiredCodecConfig config) {
  switch (config) {
    case RequiredCodecConfig::TileAndH264:
      return "TileAndH264";
    case RequiredCodecConfig::TileOnly:
      return "TileOnly";
    case RequiredCodecConfig::H264Only:
      return "H264Only";
  }
  return "?";
}

std::string debug(State state) { return state == State::AwaitingData ? "AwaitingData" : "DroppedFrame"; }

// The set orders codecs by enumerator value, so Tile precedes H264. ready_to_render walks this
// set, which fixes the order of its missing list.
std::set<Codec> codecs_of(RequiredCodecConfig config) {
  switch (config) {
    case RequiredCodecConfig::TileAndH264:
      return {Codec::Tile, Codec::H264};
    case RequiredCodecConfig::TileOnly:
      return {Codec::Tile};
    case RequiredCodecConfig::H264Only:
      return {Codec::H264};
  }
  return {};
}

Codec single_codec(RequiredCodecConfig config) {
  if (config == RequiredCodecConfig::TileOnly) return Codec::Tile;
  if (config == RequiredCodecConfig::H264Only) return Codec::H264;
  fatal(kRenderProxyTarget, "TileAndH264 names two codecs, not one");
}

std::string FrameState::debug() const {
  auto opt = [](const auto& value, auto&& text) {
    return value ? fmt::format("Some({})", text(*value)) : std::string("None");
  };
  // Doubled braces are fmt's escape for literal ones. The free debug functions need their
  // namespace here because the member debug() hides them. A frame 7 just added as TileOnly prints
  // required_codecs: Some({Tile}), ready_codecs: [None, None].
  return fmt::format(
      "FrameState {{ frame_id: {}, required_codec_config: {}, required_codecs: {}, ready_codecs: [{}, {}], state: {} "
      "}}",
      frame_id, opt(required_codec_config, [](RequiredCodecConfig c) { return render_proxy::debug(c); }),
      opt(required_codecs, [](const std::set<Codec>& s) { return debug_list(s, "{", "}"); }),
      opt(ready_codecs[0], [](Codec c) { return render_proxy::debug(c); }),
      opt(ready_codecs[1], [](Codec c) { return render_proxy::debug(c); }), render_proxy::debug(state));
}

std::string to_string(const RenderProxyError& error) {
  using namespace render_proxy_error;
  // One overload per alternative, so a new error type in the variant does not compile until it has
  // a text here.
  struct Visitor {
    std::string operator()(const FrameNotFound& e) const {
      return fmt::format("No frame state found for frame id: {}", e.frame_id);
    }
    std::string operator()(const FrameNotReadyAwaitingCodecData& e) const {
      return fmt::format("Frame {} is not yet ready to render - awaiting codecs: {}", e.frame_id,
                         debug_list(e.missing, "[", "]"));
    }
    std::string operator()(const FrameRequiredCodecConfigNotFound& e) const {
      return fmt::format("Frame {} has no required codec configuration yet", e.frame_id);
    }
  };
  return std::visit(Visitor{}, error);
}

// The iterator holds only until the next push_back or erase on frames_.
std::vector<FrameState>::iterator RenderProxy::find(std::uint32_t frame_id) {
  return std::find_if(frames_.begin(), frames_.end(), [&](const FrameState& f) { return f.frame_id == frame_id; });
}

std::vector<FrameState>::const_iterator RenderProxy::find(std::uint32_t frame_id) const {
  return std::find_if(frames_.begin(), frames_.end(), [&](const FrameState& f) { return f.frame_id == frame_id; });
}

void RenderProxy::add_frame(std::uint32_t frame_id, RequiredCodecConfig config) {
  // There is no search for an existing record. If a readiness report came first, its record
  // without a config would stay in front and find would keep returning that one.
  frames_.push_back(FrameState{frame_id, config, codecs_of(config), {}, State::AwaitingData});
}

void RenderProxy::update_codec_ready(std::uint32_t frame_id, Codec codec) {
  const auto found = find(frame_id);
  if (found == frames_.end()) {
    // With both requirement fields empty, ready_to_render answers FrameRequiredCodecConfigNotFound
    // for this record, not success.
    frames_.push_back(FrameState{frame_id, std::nullopt, std::nullopt, {codec, std::nullopt}, State::AwaitingData});
    return;
  }
  auto& slots = found->ready_codecs;
  // A repeated report changes nothing, so the two slots hold distinct codecs and suffice for the
  // two enumerators. An empty slot compares unequal to any codec.
  if (slots[0] == codec || slots[1] == codec) return;
  if (!slots[0]) {
    slots[0] = codec;
  } else if (!slots[1]) {
    slots[1] = codec;
  } else {
    fatal(kRenderProxyTarget, "Expected available position for ready codec");
  }
}

void RenderProxy::add_dropped_frame(std::uint32_t frame_id) {
  if (const auto found = find(frame_id); found != frames_.end()) frames_.erase(found);
  // The dropped record goes to the back, so a replaced frame loses its place in insertion order.
  // Without required codecs it can't pass ready_to_render.
  frames_.push_back(FrameState{frame_id, std::nullopt, std::nullopt, {}, State::DroppedFrame});
}

std::expected<void, RenderProxyError> RenderProxy::ready_to_render(std::uint32_t frame_id) const {
  const auto found = find(frame_id);
  if (found == frames_.end()) return std::unexpected(render_proxy_error::FrameNotFound{frame_id});
  if (!found->required_codecs) return std::unexpected(render_proxy_error::FrameRequiredCodecConfigNotFound{frame_id});
  std::vector<Codec> missing;
  for (const auto codec : *found->required_codecs) {
    // Slots fill in order of arrival, so either may hold the codec. A TileAndH264 frame with only
    // H264 delivered reports Tile as missing.
    if (found->ready_codecs[0] != codec && found->ready_codecs[1] != codec) missing.push_back(codec);
  }
  if (!missing.empty()) {
    return std::unexpected(render_proxy_error::FrameNotReadyAwaitingCodecData{std::move(missing), frame_id});
  }
  return {};
}

std::expected<FrameState, RenderProxyError> RenderProxy::remove(std::uint32_t frame_id) {
  const auto found = find(frame_id);
  if (found == frames_.end()) return std::unexpected(render_proxy_error::FrameNotFound{frame_id});
  // Moved out first, because erase overwrites or destroys the element that found points to.
  FrameState out = std::move(*found);
  frames_.erase(found);
  return out;
}

std::expected<const FrameState*, RenderProxyError> RenderProxy::frame_state(std::uint32_t frame_id) const {
  const auto found = find(frame_id);
  if (found == frames_.end()) return std::unexpected(render_proxy_error::FrameNotFound{frame_id});
  // The pointer goes into frames_ itself; a later add, drop or removal can invalidate it.
  return &*found;
}

}  // namespace sorvik_codec::render_proxy

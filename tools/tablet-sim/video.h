// `tablet-sim video`: a tablet watching the server's screen. With the lasting identity of `run` it
// connects, describes its screen on channel 5 (Init: size, scale, colour gamut and, with --codecs,
// the codecs it decodes), reads the
// server's handshake and checks that its "config" is the codec's built-in quantisation-table text
// (qxcodec_qtable_get_json), confirms with Start, and decodes the channel-5 datagrams (compressed
// tiles, type 255 from the framework's service or 0 from the application's; stream segments and
// render markers, type 10) with the codec's multi-codec decoder, a whole
// frame per call on a decoding thread of its own behind a queue bounded in bytes (a decoder that
// falls behind drops the oldest, counted). Every second it prints the pictures, bytes and H.264
// segments (type 10 with a frame id; render markers have none) that arrived, and the picture lag
// when the pictures carry the scripts' time strip (video_lag.h), at the end the H.264 total; with
// --out it keeps the latest picture in a PNG file. With --resize it announces a new size (a client
// resize message) once the first picture has arrived. A later handshake (a new size) is answered
// with Start again. With --get KEY the tablet's tree follows the server's (state sync, as in `run`)
// and the key's value as it stands at the end of the video is printed, so a visit reads what the
// server published while the tablet was there. It runs until --seconds
// have passed, Ctrl-C or SIGTERM, or the server ends the session.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run.h"

namespace tablet_sim {

struct VideoOptions {
  float width = 1280.0f;
  float height = 800.0f;
  float scale = 1.0f;
  std::string color_gamut = "SRGB";
  double drop = 0.0;  // share of the incoming video datagrams thrown away, 0 to 1
  std::optional<std::string> out;
  std::optional<double> seconds;
  std::vector<std::string> codecs;  // empty: Init names none
  std::optional<std::pair<float, float>> resize;
  bool display_product = false;  // --display-product (video_display_product.h)
  std::optional<std::uint64_t> move_direction;  // --move left|right (video_display_move.h)
  std::optional<std::string> get;               // --get KEY
};

// Takes the video option at args[i] with its value ("--size WxH", "--scale S", "--gamut SRGB|P3",
// "--drop PERCENT", "--out FILE.png", "--seconds N", "--codecs tile,h264", "--resize WxH", "--move left|right",
// "--get KEY", the flag "--display-product") and moves `i` onto the value; false for
// another option or a value that does not read.
bool parse_video_option(std::span<const std::string_view> args, std::size_t& i, VideoOptions& options);

// 0 when the session ran to its end; the failing step is printed to stderr otherwise.
int video(const RunOptions& connect, const VideoOptions& options);

}  // namespace tablet_sim

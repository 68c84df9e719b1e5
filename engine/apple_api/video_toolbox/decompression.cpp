/*
 * Decodes H.264 access units through a platform session and passes the pictures to a callback.
 * decode sorts the units of an access unit, starts the session from its parameter sets if there is
 * none yet, and submits the slices. Outputs run through convert_output, which leaves rows without
 * padding, and then deliver, which calls the callback held in a mutex-guarded slot. A session made
 * by init_empty waits for parameter sets in the stream; one made by create starts at once and
 * needs set_callback before its pictures reach anyone.
 */
#include "apple_api/video_toolbox/decompression.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "sorvik_utils/log.h"
#include "sorvik_utils/nal_reader.h"

namespace apple_api::video_toolbox {

namespace vt = platform::videotoolbox;
using sorvik_utils::nal_reader::NalUnitType;

// Copies the sets, so the description does not depend on the caller's spans. At least one SPS and
// one PPS must be among them, in whatever order; other types are kept but do not count towards
// this.
std::expected<vt::FormatDescription, FormatDescriptionError> VideoFormatDescription::create_from_h264_parameter_sets(
    std::vector<std::span<const std::uint8_t>> sets) {
  bool sps = false, pps = false;
  vt::FormatDescription description;
  for (const auto set : sets) {
    // The type is read from the first byte, so an empty set has to be refused first.
    if (set.empty()) return std::unexpected(FormatDescriptionError::from(vt::kFormatDescriptionInvalidParameterErr));
    const auto type = sorvik_utils::nal_reader::from_raw_u8(set[0]);
    sps = sps || type == NalUnitType::SequenceParameterSet;
    pps = pps || type == NalUnitType::PictureParameterSet;
    description.h264_parameter_sets.emplace_back(set.begin(), set.end());
  }
  if (!sps || !pps) return std::unexpected(FormatDescriptionError::from(vt::kFormatDescriptionInvalidParameterErr));
  // The width in bytes of the length in front of each unit; it must match the prefix that
  // append_length_prefixed gives the samples in decode.
  description.nal_unit_header_length = 4;
  return description;
}

}  // namespace apple_api::video_toolbox

namespace apple_api::video_toolbox::decompression {

namespace {
constexpr std::string_view kTarget = "apple_api::video_toolbox::decompression";
}

DecompressionSession DecompressionSession::init_empty(vt::DecompressionSessions& sessions,
                                                      ImageBufferAttributes attributes, ResultCallback callback) {
  DecompressionSession session(sessions, std::make_shared<CallbackSlot>());
  session.attributes_ = attributes;
  session.set_callback(std::move(callback));
  return session;
}

std::expected<DecompressionSession, AppleError> DecompressionSession::create(vt::DecompressionSessions& sessions,
                                                                             vt::FormatDescription format,
                                                                             ImageBufferAttributes attributes) {
  DecompressionSession session(sessions, std::make_shared<CallbackSlot>());
  session.attributes_ = attributes;
  if (auto started = session.start(std::move(format)); !started) return std::unexpected(started.error());
  return session;
}

DecompressionSession::~DecompressionSession() = default;

void DecompressionSession::set_callback(ResultCallback callback) {
  auto shared = std::make_shared<const ResultCallback>(std::move(callback));
  const std::lock_guard lock(slot_->mutex);
  slot_->callback = std::move(shared);
}

void DecompressionSession::deliver(CallbackSlot& slot, DecodeResult result) {
  std::shared_ptr<const ResultCallback> callback;
  {
    const std::lock_guard lock(slot.mutex);
    callback = slot.callback;
  }
  // Both tests are needed: the pointer is null until set_callback runs, and it can also point to
  // an empty std::function, which would throw when called.
  if (!callback || !*callback) {
    sorvik_utils::log::warn(kTarget, "No registered callback");
    return;
  }
  (*callback)(std::move(result));
}

std::expected<void, AppleError> DecompressionSession::start(vt::FormatDescription format) {
  // The attributes are used up by the attempt, whether it succeeds or not.
  const auto attributes = attributes_.value_or(ImageBufferAttributes{});
  attributes_.reset();
  // A weak reference, so the platform session does not keep the slot alive: once the
  // DecompressionSession is gone, a late output finds no slot and is dropped.
  std::weak_ptr<CallbackSlot> weak_slot = slot_;
  auto output = [weak_slot](vt::OSStatus status, std::optional<vt::PixelBuffer> image, std::uint64_t sample) {
    auto result = convert_output(status, image);
    if (const auto slot = weak_slot.lock()) {
      deliver(*slot, DecodeResult{sample, std::move(result)});
    }
  };
  auto session = sessions_->create(vt::DecompressionParameters{format, attributes.pixel_format}, std::move(output));
  if (!session) return std::unexpected(AppleError(VideoToolboxError::from(session.error())));
  // Session and format are stored after the platform call succeeds, so a failed start leaves
  // session_ empty and a later decode can try again.
  session_ = std::move(*session);
  format_description_ = std::move(format);
  return {};
}

// Goes through the whole access unit before submitting anything, so parameter sets count wherever
// they stand in it. Success means that the slices were handed over, not that they decoded: a
// status from decode_frame is logged and not returned.
std::expected<void, AppleError> DecompressionSession::decode(std::span<const std::uint8_t> access_unit) {
  std::vector<std::span<const std::uint8_t>> parameter_sets;
  std::vector<std::vector<std::uint8_t>> samples;
  for (const auto& unit : sorvik_utils::nal_reader::get_nal_units(access_unit)) {
    sorvik_utils::log::trace(kTarget, "{}", sorvik_utils::nal_reader::debug_name(unit.unit_type));
    // A start code with no header byte after it comes back as a unit of type Unspecified and is
    // skipped with the other types.
    const auto payload = unit.bytes.size() >= unit.start_code_len ? unit.payload() : unit.bytes;
    switch (unit.unit_type) {
      case NalUnitType::SequenceParameterSet:
      case NalUnitType::PictureParameterSet:
      case NalUnitType::SequenceParameterSetExt:
        sorvik_utils::log::trace(kTarget, "{:02x}", fmt::join(payload, " "));
        parameter_sets.push_back(payload);
        break;
      case NalUnitType::CodedSliceNonIdr:
      case NalUnitType::CodedSliceIdr: {
        std::vector<std::uint8_t> sample;
        vt::append_length_prefixed(sample, payload);
        samples.push_back(std::move(sample));
        break;
      }
      default:
        break;
    }
  }
  // Parameter sets are used just to start the session. Once it runs, an access unit without slices
  // succeeds and submits nothing.
  if (!session_) {
    if (parameter_sets.empty()) return std::unexpected(AppleError(VideoToolboxError::from(vt::kVideoDecoderBadDataErr)));
    auto format = VideoFormatDescription::create_from_h264_parameter_sets(std::move(parameter_sets));
    if (!format) return std::unexpected(AppleError(CoreMediaError(format.error())));
    if (auto started = start(std::move(*format)); !started) return started;
  }
  for (auto& sample : samples) {
    // Each slice takes a number of its own: two slices in one access unit might get 4 and 5. The
    // number advances even when the platform refuses the sample.
    const std::uint64_t number = next_sample_++;
    const vt::OSStatus status = session_->decode_frame(std::move(sample), number);
    sorvik_utils::log::trace(kTarget, "VTDecompressionSessionDecodeFrame = {}", status);
  }
  return {};
}

std::expected<DecompressedFrame, AppleError> DecompressionSession::convert_output(
    std::int32_t status, const std::optional<vt::PixelBuffer>& image) {
  if (status != 0) {
    const AppleError inner = VideoToolboxError::from(status);
    sorvik_utils::log::error(kTarget, "A non-recoverable error occured with OSStatus `{}`: {}", status, inner.to_string());
    return std::unexpected(AppleError::non_recoverable(inner));
  }
  sorvik_utils::log::trace(kTarget, "VIDEO DECODER: In DecompressionSession decode callback!");
  if (!image || image->data_size() == 0) {
    sorvik_utils::log::error(kTarget, "CVPixelBufferRef is zero sized in Video Toolbox decode callback!");
    return std::unexpected(AppleError::invalid_size_zero());
  }
  const std::size_t width = image->width, height = image->height, row = width * 4;
  if (image->bytes_per_row == row) {
    return DecompressedFrame{image->storage, width, height, image->bytes_per_row};
  }
  // Rows the buffer does not hold in full are a damaged picture, never read past.
  if (image->bytes_per_row < row || (height > 0 && (height - 1) * image->bytes_per_row + row > image->data_size())) {
    // The last row may lack its padding: width 3, height 2 and a stride of 16 need 16 + 12 = 28
    // bytes, not 32.
    const AppleError inner = VideoToolboxError::from(vt::kVideoDecoderBadDataErr);
    sorvik_utils::log::error(kTarget, "A non-recoverable error occured with OSStatus `{}`: {}", vt::kVideoDecoderBadDataErr,
                             inner.to_string());
    return std::unexpected(AppleError::non_recoverable(inner));
  }
  DecompressedFrame frame{std::vector<std::uint8_t>(row * height), width, height, row};
  for (std::size_t r = 0; r < height; ++r) {
    // Drops the padding: with a width of 3 and a stride of 16, row 1 moves from offset 16 to
    // offset 12, and the frame reports a stride of 12.
    std::memcpy(frame.data.data() + r * row, image->storage.data() + r * image->bytes_per_row, row);
  }
  return frame;
}

}  // namespace apple_api::video_toolbox::decompression

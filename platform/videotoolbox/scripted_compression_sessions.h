// A scripted fake of the compression-session facility for tests: creation, preparation, property
// writes, the pool and each encode answer as scripted, each submitted frame's output is the next
// scripted one (bytes, a drop, an error status), and everything the sessions were given is recorded.
// What the script leaves open is answered as the libavcodec sessions answer it (session_rules.h):
// the parameters and property writes they refuse, no pool and no frames before a successful
// preparation, frames of another size refused, pool rows as they lay them out.
// The output callback runs on the thread that calls encode_frame, before it returns.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/videotoolbox/compression_session.h"

namespace platform::videotoolbox {

class ScriptedCompressionSessions : public CompressionSessions {
 public:
  struct Output {
    OSStatus status = kNoErr;
    std::uint32_t flags = 0;
    std::optional<SampleBuffer> sample{};
  };
  struct Script {
    OSStatus create_status = kNoErr;
    OSStatus prepare_status = kNoErr;
    std::map<std::string, OSStatus, std::less<>> property_status{};  // keys answered thus, whatever the value
    bool has_pool = true;
    std::uint64_t pool_bytes_per_row = 0;  // 0: as the libavcodec pool lays rows out
    std::deque<CVReturn> pixel_buffer_returns{};  // one per pixel buffer; none left: success
    std::deque<OSStatus> encode_statuses{};       // one per encode_frame; none left: 0
    std::deque<Output> outputs{};                 // one per accepted frame; none left: no output
  };
  struct SubmittedFrame {
    PixelBuffer buffer;
    Time presentation_time;
    bool force_key_frame = false;
  };
  struct Record {
    std::vector<SessionParameters> created;
    std::vector<std::pair<std::string, PropertyValue>> properties;
    std::size_t prepared = 0;
    std::vector<SubmittedFrame> frames;
    std::size_t destroyed = 0;
  };

  ScriptedCompressionSessions();
  explicit ScriptedCompressionSessions(Script script);

  std::expected<std::unique_ptr<CompressionSession>, OSStatus> create(const SessionParameters& params,
                                                                    OutputCallback output) override;

  Record record() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A sample as the platform encoder hands it over: `units` length-prefixed, the parameter sets in
// the format description, marked not-sync unless `key_frame`.
SampleBuffer make_sample(const std::vector<std::vector<std::uint8_t>>& units, bool key_frame,
                         std::vector<std::vector<std::uint8_t>> parameter_sets);

}  // namespace platform::videotoolbox

// A scripted fake of the decompression-session facility for tests: creation and each decode call
// answer as scripted (creation refuses the parameters the libavcodec sessions refuse), everything
// the sessions were given is recorded, and nothing is decoded: a test plays the decoding thread by
// calling a session's output function itself (any thread, any order, any result), which is how
// late, repeated and failed pictures are staged. As with the real decoding thread, a session's
// destruction waits for a running output call, and calls after it reach nobody.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/videotoolbox/decompression_session.h"

namespace platform::videotoolbox {

class ScriptedDecompressionSessions : public DecompressionSessions {
 public:
  struct Script {
    OSStatus create_status = kNoErr;
    std::deque<OSStatus> decode_statuses{};  // one per decode_frame; none left: 0
  };
  struct Sample {
    std::size_t session = 0;  // index in creation order
    std::vector<std::uint8_t> bytes;
    std::uint64_t number = 0;
  };
  struct Record {
    std::vector<DecompressionParameters> created;
    std::vector<Sample> samples;
    std::size_t destroyed = 0;
  };

  ScriptedDecompressionSessions();
  explicit ScriptedDecompressionSessions(Script script);

  std::expected<std::unique_ptr<DecompressionSession>, OSStatus> create(const DecompressionParameters& params,
                                                                      DecompressionOutput output) override;

  Record record() const;
  // The output function of the session created `index`-th (a call after its destruction is dropped).
  DecompressionOutput output(std::size_t index) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::videotoolbox

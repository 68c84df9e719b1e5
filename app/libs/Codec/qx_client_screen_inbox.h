// The video service's inbox of the tablet's Init, resize and Start messages: whatever a peer
// sends, it holds one client screen (the latest wins; a resize after a held Init keeps the Init's
// codecs and gamut) and one Start, so the service queue carries at most one drain task for them.
// A Start that came before the held screen belongs to the session that screen replaces and is
// dropped. Safe from any thread.
#pragma once

#include <mutex>
#include <optional>

#include "sorvik_utils/json/value.h"

namespace app::codec {

class QXClientScreenInbox {
 public:
  struct Screen {
    bool init = false;  // else a resize
    sorvik_utils::json::Object message;
  };
  struct Batch {
    std::optional<Screen> screen;
    bool start = false;  // after the screen
  };

  // Each answers whether the caller must queue a drain (none is queued yet).
  bool offerInit(sorvik_utils::json::Object message);
  bool offerResize(sorvik_utils::json::Object message);
  bool offerStart();

  // Everything held, unless a screen is held and `screenAllowed` is false: then nothing is taken
  // and the drain stays owed. Taking ends the owed drain.
  std::optional<Batch> take(bool screenAllowed);
  bool holdsScreen() const;

 private:
  bool owe();

  mutable std::mutex lock_;
  Batch held_;
  bool drainQueued_ = false;
};

}  // namespace app::codec

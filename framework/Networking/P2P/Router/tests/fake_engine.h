// A scripted stand-in for the engine's external-socket exports: each outbound receiver answers
// from its script (a chunk, a failure code, a chunk whose slice cannot be read), then 6001 at once,
// or blocks until the test releases it or the wait asked for has passed. Handles are objects of their own, deleted on release, so a
// release during a wait shows (and ASan sees a later use). Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/Networking/P2P/Router/es_router_channels.h"

namespace router_fakes {

struct Step {
  std::int32_t code = 0;
  std::string bytes;
  bool sliceFails = false;
};

// One engine queue of one link and role, shared by every handle cloned from it.
struct FakeQueue {
  std::deque<Step> script;
  bool blockWhenEmpty = false;
  int waits = 0;       // calls made
  int waiting = 0;     // calls inside their wait now
  std::vector<std::string> inbound;  // chunks handed in (inbound queues)
  bool blockInbound = false;         // an inbound put waits until released
  std::int32_t inboundCode = 0;      // what each inbound put answers
  int inboundWaiting = 0;
};

class FakeEngine {
 public:
  FakeEngine();
  ~FakeEngine();

  const sorvik_session_channels_t* channels() const { return reinterpret_cast<const sorvik_session_channels_t*>(this); }
  framework::networking::p2p::ESRouterFunctions functions() const;

  // Queues of connection type 3 or 4; role 0 coordinator, 1 session data.
  void script(sorvik_session_connection_type_t type, int role, std::vector<Step> steps);
  void setBlocking(sorvik_session_connection_type_t type, int role, bool block);
  void setInboundBlocking(sorvik_session_connection_type_t type, int role, bool block);
  void setInboundCode(sorvik_session_connection_type_t type, int role, std::int32_t code);
  // Wakes every blocked wait (they answer 6001 unless a step is there).
  void release();
  std::vector<std::string> inbound(sorvik_session_connection_type_t type, int role);
  int waits(sorvik_session_connection_type_t type, int role);
  // Waits up to two seconds until `count` calls have been made on that queue.
  bool waitForWaits(sorvik_session_connection_type_t type, int role, int count);
  bool waitForWaiting(sorvik_session_connection_type_t type, int role);
  bool waitForInbound(sorvik_session_connection_type_t type, int role, std::size_t count);

  // Collections asked for (by type) and released; types the engine has no channels for.
  std::set<sorvik_session_connection_type_t> missing;
  int collectionsMade() const;
  int collectionsFreed() const;
  // A release while any wait of that link ran: must never happen.
  int freedWhileWaiting() const;
  int buffersMade() const;
  int buffersFreed() const;
  // Addresses of the chunks handed out, by content, to check the send got the engine's pointer.
  std::map<std::string, const std::uint8_t*> chunkAddresses() const;

  struct Handle;

 private:
  friend struct Exports;
  FakeQueue& queue(sorvik_session_connection_type_t type, int role, bool outbound);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::tuple<sorvik_session_connection_type_t, int, bool>, FakeQueue> queues_;
  int made_ = 0;
  int freed_ = 0;
  int freedWhileWaiting_ = 0;
  int buffersMade_ = 0;
  int buffersFreed_ = 0;
  std::map<std::string, const std::uint8_t*> addresses_;
  std::vector<Handle*> live_;
};

}  // namespace router_fakes

/*
 * Stands in for the engine behind its C functions: the exports cast opaque pointers back to the
 * records below and from there find the engine and the queue for a type, role and direction. Tests
 * put steps into the outbound queues, which the router's loops take in order, wait for or time out
 * on; inbound bytes are recorded for the tests to read. One mutex guards the queues and counters,
 * and one condition variable signals changes to loops and tests alike. Blocked loops should be
 * released before the router ends, which waits for them.
 */
#include "fake_engine.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace router_fakes {

// What the opaque receiver and processor pointers really point to. The engine lists a handle as
// live until its collection is freed, or deletes it in its own destructor.
struct FakeEngine::Handle {
  FakeEngine* engine;
  sorvik_session_connection_type_t type;
  int role;
  bool outbound;
};

namespace {

// The chunk handed out: the engine's record first, so the exports can cast back.
struct Buffer {
  sorvik_session_bytes_t bytes;
  FakeEngine* engine;
  // Taken from the step, so a chunk can be handed out properly and still fail when its data is
  // asked for.
  bool sliceFails;
};

// The message is a heap copy because the receiver gives it back through string_free, which calls
// free(); a literal must not get there. No message stays null.
SorvikResult result(std::int32_t code, const char* message = nullptr) {
  return SorvikResult{code, message ? strdup(message) : nullptr};
}

}  // namespace

struct Exports {
  // The handles were created as non-const objects, so taking the const of the C signature away is
  // allowed.
  static FakeEngine::Handle* handle(const void* opaque) {
    return const_cast<FakeEngine::Handle*>(static_cast<const FakeEngine::Handle*>(opaque));
  }

  static SorvikResult collection(const sorvik_session_channels_t* channels, sorvik_session_connection_type_t type,
                                 sorvik_session_external_outbound_receiver_t** o1,
                                 sorvik_session_external_outbound_receiver_t** o2,
                                 sorvik_session_external_inbound_processor_t** o3,
                                 sorvik_session_external_inbound_processor_t** o4) {
    // The channels pointer is the engine itself under another type, which is how this first call
    // finds its engine without a handle.
    auto* engine = const_cast<FakeEngine*>(reinterpret_cast<const FakeEngine*>(channels));
    std::lock_guard guard(engine->lock_);
    // Refuses before a handle is made: the four outputs stay untouched and the collection is not
    // counted.
    if (engine->missing.count(type)) return result(SorvikResultExternalSocketError);
    auto make = [&](int role, bool outbound) {
      auto* made = new FakeEngine::Handle{engine, type, role, outbound};
      // Listed as live at once, so a collection that is not given back is still deleted with the
      // engine.
      engine->live_.push_back(made);
      return made;
    };
    *o1 = reinterpret_cast<sorvik_session_external_outbound_receiver_t*>(make(0, true));
    *o2 = reinterpret_cast<sorvik_session_external_outbound_receiver_t*>(make(1, true));
    *o3 = reinterpret_cast<sorvik_session_external_inbound_processor_t*>(make(0, false));
    *o4 = reinterpret_cast<sorvik_session_external_inbound_processor_t*>(make(1, false));
    ++engine->made_;
    return result(0);
  }

  static SorvikResult collectionFree(sorvik_session_connection_type_t, sorvik_session_external_outbound_receiver_t* o1,
                                     sorvik_session_external_outbound_receiver_t* o2,
                                     sorvik_session_external_inbound_processor_t* o3,
                                     sorvik_session_external_inbound_processor_t* o4) {
    // One null among the four refuses the whole call, before a handle is read or freed.
    if (!o1 || !o2 || !o3 || !o4) return result(SorvikResultInvalidArgument, "handle can't be null");
    FakeEngine* engine = handle(o1)->engine;
    std::lock_guard guard(engine->lock_);
    for (const void* opaque : {static_cast<const void*>(o1), static_cast<const void*>(o2), static_cast<const void*>(o3),
                               static_cast<const void*>(o4)}) {
      auto* one = handle(opaque);
      // Queues belong to a type, role and direction, not to a handle, so collections of the same
      // type share them. A call waiting through one collection therefore counts against freeing
      // another, and the count goes up per handle, by up to 4 in one call.
      const auto& queue = engine->queue(one->type, one->role, one->outbound);
      if (queue.waiting > 0 || queue.inboundWaiting > 0) ++engine->freedWhileWaiting_;
      // Taken off the list before the delete, or the engine's destructor would delete it a second
      // time.
      std::erase(engine->live_, one);
      delete one;
    }
    ++engine->freed_;
    return result(0);
  }

  static SorvikResult outbound(const sorvik_session_external_outbound_receiver_t* receiver, sorvik_session_bytes_t** bytes,
                               uint64_t timeout_ms) {
    auto* one = handle(receiver);
    FakeEngine* engine = one->engine;
    std::unique_lock guard(engine->lock_);
    // The reference is held across the wait, during which other threads may add queues, so the
    // container has to keep its elements in place.
    auto& queue = engine->queue(one->type, one->role, true);
    // The total of calls and the number now inside are raised before the wait and announced. The
    // lock is given up only by waiting or returning, so a test that sees a blocked queue's call
    // counted knows it has reached its wait.
    ++queue.waits;
    ++queue.waiting;
    engine->changed_.notify_all();
    // A step already in the script is served at once even on a blocking queue; an empty queue that
    // does not block goes straight to the timeout answer.
    if (queue.script.empty() && queue.blockWhenEmpty) {
      // As the engine does, the wait ends with 6001 after the time asked for.
      engine->changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                [&] { return !queue.script.empty() || !queue.blockWhenEmpty; });
    }
    --queue.waiting;
    engine->changed_.notify_all();
    // The wait ends on a new step, on a release or when the time is up. The last two leave the
    // script empty and look the same to the caller.
    if (queue.script.empty()) return result(SorvikResultExternalSocketRecvTimeoutError, "Timeout");
    Step step = std::move(queue.script.front());
    queue.script.pop_front();
    // A failing step is used up like any other, but makes no buffer and leaves the output pointer
    // alone.
    if (step.code != 0) {
      return result(step.code, step.code == SorvikResultExternalSocketRecvDisconnectedError ? "Disconnected" : "Failed");
    }
    // The extra byte keeps an empty chunk from asking malloc for 0 bytes, which may return null. A
    // chunk of 5 bytes gets 6, while its recorded length stays 5.
    auto* buffer = new Buffer{{step.bytes.size(), static_cast<std::uint8_t*>(std::malloc(step.bytes.size() + 1)),
                               step.bytes.size()},
                              engine, step.sliceFails};
    std::memcpy(buffer->bytes.data, step.bytes.data(), step.bytes.size());
    // Addresses are kept by content, so of two chunks with the same bytes the later one wins;
    // tests need different texts to tell chunks apart.
    engine->addresses_[step.bytes] = buffer->bytes.data;
    ++engine->buffersMade_;
    *bytes = &buffer->bytes;
    return result(0);
  }

  // Hands out a pointer into the chunk, not a copy, so it is good until bytesFree. No lock is
  // needed, since the record is not changed after it was handed out.
  static SorvikResult slice(const sorvik_session_bytes_t* bytes, const uint8_t** data, size_t* length) {
    const auto* buffer = reinterpret_cast<const Buffer*>(bytes);
    if (buffer->sliceFails) return result(SorvikResultInvalidArgument, "Invalid data argument");
    *data = buffer->bytes.data;
    *length = buffer->bytes.length;
    return result(0);
  }

  static void bytesFree(sorvik_session_bytes_t* bytes) {
    if (!bytes) return;
    auto* buffer = reinterpret_cast<Buffer*>(bytes);
    {
      // The lock covers the counter alone; the chunk belongs to the caller and can be freed
      // outside it. The engine must still exist here, as the chunk points back to it.
      std::lock_guard guard(buffer->engine->lock_);
      ++buffer->engine->buffersFreed_;
    }
    std::free(buffer->bytes.data);
    delete buffer;
  }

  static SorvikResult inbound(const sorvik_session_external_inbound_processor_t* processor, const uint8_t* data,
                              size_t length) {
    if (!processor) return result(SorvikResultInvalidArgument);
    auto* one = handle(processor);
    FakeEngine* engine = one->engine;
    std::unique_lock guard(engine->lock_);
    auto& queue = engine->queue(one->type, one->role, false);
    ++queue.inboundWaiting;
    // Unlike the outbound wait this one has no time limit: it ends when the blocking is taken back
    // or release() is called.
    engine->changed_.wait(guard, [&] { return !queue.blockInbound; });
    --queue.inboundWaiting;
    // Recorded before the result is chosen, so bytes answered with a failure code appear in the
    // list too.
    queue.inbound.emplace_back(reinterpret_cast<const char*>(data), length);
    engine->changed_.notify_all();
    return queue.inboundCode == 0 ? result(0) : result(queue.inboundCode, "Failed");
  }

  static void stringFree(char* text) { std::free(text); }
};

FakeEngine::FakeEngine() = default;

FakeEngine::~FakeEngine() {
  // Under the lock every export takes: a router loop that ended on its own (never joined) last read
  // a handle before its last unlock, which this lock then orders before the handle goes.
  std::lock_guard guard(lock_);
  // What is left are the handles of collections that were not freed; the others were taken off the
  // list.
  for (auto* handle : live_) delete handle;
}

// No engine is bound into the table. An export finds its engine through the channels, handle or
// chunk it is given, so several engines can exist side by side.
framework::networking::p2p::ESRouterFunctions FakeEngine::functions() const {
  framework::networking::p2p::ESRouterFunctions table;
  table.external_collection = &Exports::collection;
  table.external_collection_free = &Exports::collectionFree;
  table.get_outbound_receiver_bytes = &Exports::outbound;
  table.get_bytes_slice = &Exports::slice;
  table.bytes_free = &Exports::bytesFree;
  table.process_inbound = &Exports::inbound;
  table.string_free = &Exports::stringFree;
  return table;
}

// Makes a queue on first use, so a test can script or block one before the collection for it
// exists. The caller must already hold the lock, which this does not take.
FakeQueue& FakeEngine::queue(sorvik_session_connection_type_t type, int role, bool outbound) {
  return queues_[std::make_tuple(type, role, outbound)];
}

// Steps are added behind those still waiting, and a loop blocked on the empty queue wakes to take
// the first.
void FakeEngine::script(sorvik_session_connection_type_t type, int role, std::vector<Step> steps) {
  std::lock_guard guard(lock_);
  auto& target = queue(type, role, true);
  for (auto& step : steps) target.script.push_back(std::move(step));
  changed_.notify_all();
}

// Turning it off wakes a loop that is waiting now, which then reports a timeout if there is still
// no step.
void FakeEngine::setBlocking(sorvik_session_connection_type_t type, int role, bool block) {
  std::lock_guard guard(lock_);
  queue(type, role, true).blockWhenEmpty = block;
  changed_.notify_all();
}

void FakeEngine::setInboundBlocking(sorvik_session_connection_type_t type, int role, bool block) {
  std::lock_guard guard(lock_);
  queue(type, role, false).blockInbound = block;
  changed_.notify_all();
}

void FakeEngine::setInboundCode(sorvik_session_connection_type_t type, int role, std::int32_t code) {
  std::lock_guard guard(lock_);
  // No signal is needed, since no wait depends on the code. It is read after the wait, so a call
  // that is blocked now will return the new value.
  queue(type, role, false).inboundCode = code;
}

// Clears the blocking of the queues that exist now and leaves their scripts alone. It does not
// last: a later setBlocking(..., true) makes loops wait again.
void FakeEngine::release() {
  std::lock_guard guard(lock_);
  for (auto& [key, queue] : queues_) {
    queue.blockWhenEmpty = false;
    queue.blockInbound = false;
  }
  changed_.notify_all();
}

std::vector<std::string> FakeEngine::inbound(sorvik_session_connection_type_t type, int role) {
  std::lock_guard guard(lock_);
  // Returned as a copy made under the lock, so the test can go through it while the router adds
  // more.
  return queue(type, role, false).inbound;
}

int FakeEngine::waits(sorvik_session_connection_type_t type, int role) {
  std::lock_guard guard(lock_);
  return queue(type, role, true).waits;
}

namespace {
template <typename Lock, typename Predicate>
bool waitUpTo2s(std::condition_variable& changed, Lock& guard, Predicate predicate) {
  // Gives back the last answer of the predicate, so a condition that does not come within 2 s
  // yields false and a failing test instead of one that hangs.
  return changed.wait_for(guard, std::chrono::seconds(2), predicate);
}
}  // namespace

bool FakeEngine::waitForWaits(sorvik_session_connection_type_t type, int role, int count) {
  std::unique_lock guard(lock_);
  // The count includes calls that have returned and is not reset, so a number reached earlier is
  // true at once.
  return waitUpTo2s(changed_, guard, [&] { return queue(type, role, true).waits >= count; });
}

bool FakeEngine::waitForWaiting(sorvik_session_connection_type_t type, int role) {
  std::unique_lock guard(lock_);
  // Looks at the present, not at the total: true while some call is inside the wait, however many
  // there were before.
  return waitUpTo2s(changed_, guard, [&] { return queue(type, role, true).waiting > 0; });
}

bool FakeEngine::waitForInbound(sorvik_session_connection_type_t type, int role, std::size_t count) {
  std::unique_lock guard(lock_);
  // Counts entries since the start, and those rejected with a code as well.
  return waitUpTo2s(changed_, guard, [&] { return queue(type, role, false).inbound.size() >= count; });
}

int FakeEngine::collectionsMade() const {
  std::lock_guard guard(lock_);
  // Counts whole collections, four handles each, as the freed count does, so the two can be
  // compared directly.
  return made_;
}
int FakeEngine::collectionsFreed() const {
  std::lock_guard guard(lock_);
  return freed_;
}
int FakeEngine::freedWhileWaiting() const {
  std::lock_guard guard(lock_);
  return freedWhileWaiting_;
}
int FakeEngine::buffersMade() const {
  std::lock_guard guard(lock_);
  // Counts chunks handed out; timeouts and failing steps make none. Equal to the freed count once
  // the router has given all of them back.
  return buffersMade_;
}
int FakeEngine::buffersFreed() const {
  std::lock_guard guard(lock_);
  return buffersFreed_;
}
std::map<std::string, const std::uint8_t*> FakeEngine::chunkAddresses() const {
  std::lock_guard guard(lock_);
  // The chunks may already be freed, so the pointers are for comparing and must not be read
  // through.
  return addresses_;
}

}  // namespace router_fakes

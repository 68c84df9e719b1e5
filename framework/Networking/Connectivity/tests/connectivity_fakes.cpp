/*
 * Plays the connectivity engine in memory for tests. The table from functions() holds lambdas that
 * capture nothing: they find the current FakeEngine through one file-wide pointer and cast the
 * opaque handles back to Handle. Sends, quality reads and releases are answered and recorded under
 * the engine's lock, while a receiver call blocks on its handle's own lock until script() adds a
 * step or end() closes it. The engine must therefore outlive every thread that still calls the
 * table. Log capture is separate and collects lines in file-wide state through a replaced sink.
 */
#include "connectivity_fakes.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "framework/Networking/Data/qx_data.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/log_reset.h"

namespace connectivity_fakes {
namespace {

using namespace std::chrono_literals;
using framework::networking::connectivity::QXSessionFunctions;
using framework::networking::connectivity::internal::exchange_log_sink;

// File-wide because the sink is a plain function with no context argument. Captures share this one
// list, which is why only one may live at a time.
std::mutex log_lock;
std::condition_variable log_changed;
std::vector<LogLine> log_lines;

void capture_line(QXLogLevel level, const std::string& message) {
  std::lock_guard guard(log_lock);
  log_lines.push_back({level, message});
  log_changed.notify_all();
}

// Set by the constructor and cleared by the destructor. Table functions that record or answer from
// the engine read it without a null check, so they may run only while a FakeEngine lives.
FakeEngine* engine = nullptr;

// Allocated with malloc because string_free gives it back with free. No text gives null, while an
// empty text gives a real one-byte string holding just the terminator.
char* copy_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  char* out = static_cast<char*>(std::malloc(text->size() + 1));
  std::memcpy(out, text->c_str(), text->size() + 1);
  return out;
}

// Shared by every handle kind, since make() creates the same Handle type for all of them. Null is
// ignored and not recorded.
void release(void* handle) {
  if (handle == nullptr) return;
  auto* h = reinterpret_cast<Handle*>(handle);
  {
    // Told under the lock, which the engine's destructor takes too: a test may end once it saw this.
    std::lock_guard guard(engine->lock);
    engine->live_.erase(h);
    engine->released_.push_back(h->name);
    engine->changed.notify_all();
  }
  // Deleted only after it has left live_, so a send that holds the lock and found the handle live
  // can still read it. A test woken by the notification may run on before this line.
  delete h;
}

// The engine would crash on a released handle; the fake counts the use and refuses it, so that
// a test sees it without a sanitizer. Under the lock: a live handle cannot be released meanwhile.
bool released_under_use(const void* handle) {
  // The caller must hold the engine's lock. The pointer is only looked up, never followed, so
  // asking about a deleted handle is harmless.
  if (engine->live_.contains(handle)) return false;
  ++engine->usesAfterRelease_;
  return true;
}

SorvikResult send(const void* sender, bool dgram, std::uint8_t channel, std::uint8_t type, std::uint32_t id,
                  const std::uint8_t* payload, std::size_t length) {
  std::lock_guard guard(engine->lock);
  // A refused send does not appear in sent(); it shows only in usesAfterRelease().
  if (released_under_use(sender)) return {3000, copy_text("released sender")};
  // The payload is copied, as the caller's buffer need not outlast the call.
  Sent sent{FakeEngine::of(sender).name, dgram, channel, type, id,
            std::string(reinterpret_cast<const char*>(payload), length)};
  engine->sent_.push_back(std::move(sent));
  // The send is recorded even when sendCode makes it fail, so sent() lists attempts and not
  // successes.
  return {engine->sendCode, copy_text(engine->sendMessage)};
}

// The next step of a receiver's script, waiting for one; -1000 once ended and empty.
std::optional<Step> next_step(const void* receiver) {
  Handle& h = FakeEngine::of(receiver);
  std::unique_lock guard(h.lock);
  // Counted and announced before the wait, so that waitBlocked can learn that a thread has entered
  // the receiver.
  ++h.calls;
  h.changed.notify_all();
  h.changed.wait(guard, [&] { return !h.script.empty() || h.ended; });
  // Steps left over are played even after end(): with two steps scripted and the receiver ended,
  // two calls get their answers and the third gets -1000.
  if (h.script.empty()) return std::nullopt;
  Step step = std::move(h.script.front());
  h.script.pop_front();
  return step;
}

SorvikResult iterate(const void* receiver, void* context, sorvik_session_message_callback_t callback) {
  if (receiver == nullptr) return {-1, nullptr};
  auto step = next_step(receiver);
  if (!step) return {-1000, copy_text("receiving on a closed channel")};
  // A step with a failure code delivers nothing, even if it also lists messages.
  if (step->code != 0) return {step->code, copy_text("scripted failure")};
  // Callbacks run with no fake lock held, so they may call back into the engine. Each message is a
  // fresh heap copy that passes to the callback's side, to be given back through message_free.
  for (const auto& m : step->messages) callback(context, reinterpret_cast<sorvik_message_t*>(new FakeMessage(m)));
  return {0, nullptr};
}

SorvikResult iterate_lost(const void* receiver, void* context, sorvik_session_lost_message_callback_t callback) {
  if (receiver == nullptr) return {-1, nullptr};
  auto step = next_step(receiver);
  if (!step) return {-1000, copy_text("receiving on a closed channel")};
  if (step->code != 0) return {step->code, copy_text("scripted failure")};
  // Reports are plain 64-bit values, so unlike messages there is nothing to free. An empty batch
  // still returns 0.
  for (const auto report : step->lost) callback(context, report);
  return {0, nullptr};
}

const FakeMessage& message_of(const sorvik_message_t* message) { return *reinterpret_cast<const FakeMessage*>(message); }

}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard guard(log_lock);
    log_lines.clear();
  }
  // Each capture begins with every limited line as in a fresh process: nothing written, nothing
  // dropped by an earlier test.
  sorvik_utils::log::reset_rate_limits();
  // Installed last, so that the first captured line meets an empty list and fresh limits.
  exchange_log_sink(&capture_line);
}

// The collected lines stay in the file-wide list until the next capture clears them.
LogCapture::~LogCapture() { exchange_log_sink(nullptr); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard guard(log_lock);
  return log_lines;
}

std::size_t LogCapture::count(const std::string& message) const {
  std::lock_guard guard(log_lock);
  std::size_t n = 0;
  // Only the whole text counts as a match; the level is ignored.
  for (const auto& line : log_lines) n += line.message == message ? 1 : 0;
  return n;
}

bool LogCapture::waitFor(const std::string& message, std::size_t times) const {
  std::unique_lock guard(log_lock);
  return log_changed.wait_for(guard, 2s, [&] {
    std::size_t n = 0;
    for (const auto& line : log_lines) n += line.message == message ? 1 : 0;
    // More lines than asked for also satisfy the wait; use count() to check an exact number.
    return n >= times;
  });
}

FakeEngine::FakeEngine() { engine = this; }
FakeEngine::~FakeEngine() {
  // Waits for a release that is still notifying. The guard goes at the end of the body, before the
  // mutex member itself is destroyed.
  std::lock_guard guard(lock);
  engine = nullptr;
}

void FakeEngine::script(const void* receiver, Step step) {
  // Reads the handle without looking in live_, so the receiver must not have been released yet.
  Handle& h = of(receiver);
  std::lock_guard guard(h.lock);
  h.script.push_back(std::move(step));
  h.changed.notify_all();
}

void FakeEngine::end(const void* receiver) {
  // Under the engine's lock, so that the handle cannot be released meanwhile: a test's teardown
  // ends every receiver it was given, some of which the host may have freed.
  std::lock_guard live(lock);
  if (!live_.contains(receiver)) return;
  Handle& h = of(receiver);
  // The order is engine lock first, then handle lock. Nothing here takes them the other way round,
  // and it must stay so to rule out a deadlock.
  std::lock_guard guard(h.lock);
  h.ended = true;
  h.changed.notify_all();
}

bool FakeEngine::waitBlocked(const void* receiver) {
  Handle& h = of(receiver);
  std::unique_lock guard(h.lock);
  // The call count keeps a receiver that no thread has entered yet from passing just because its
  // script is empty.
  return h.changed.wait_for(guard, 2s, [&] { return h.calls > 0 && h.script.empty(); });
}

std::size_t FakeEngine::usesAfterRelease() const {
  std::lock_guard guard(lock);
  return usesAfterRelease_;
}

std::vector<std::string> FakeEngine::released() const {
  std::lock_guard guard(lock);
  return released_;
}

bool FakeEngine::waitReleased(const std::string& name) const {
  std::unique_lock guard(lock);
  return changed.wait_for(guard, 2s, [&] {
    // Looks through the whole history, so a release that happened before this call counts too.
    for (const auto& n : released_) {
      if (n == name) return true;
    }
    return false;
  });
}

std::vector<Sent> FakeEngine::sent() const {
  std::lock_guard guard(lock);
  return sent_;
}

std::size_t FakeEngine::messagesFreed() const {
  std::lock_guard guard(lock);
  return messagesFreed_;
}

QXSessionFunctions FakeEngine::functions() const {
  QXSessionFunctions f;
  // Stream sends carry no message ID, so they are recorded with ID 0.
  f.stream_sender_send = [](const sorvik_session_stream_sender_t* s, std::uint8_t c, std::uint8_t t,
                            const std::uint8_t* p, std::size_t n) { return send(s, false, c, t, 0, p, n); };
  f.dgram_sender_send = [](const sorvik_session_dgram_sender_t* s, std::uint8_t c, std::uint8_t t, std::uint32_t id,
                           const std::uint8_t* p, std::size_t n) { return send(s, true, c, t, id, p, n); };
  f.stream_sender_free = [](sorvik_session_stream_sender_t* h) { release(h); };
  f.dgram_sender_free = [](sorvik_session_dgram_sender_t* h) { release(h); };
  f.stream_iter_message_batch = [](const sorvik_session_stream_receiver_t* r, void* c,
                                   sorvik_session_message_callback_t cb) { return iterate(r, c, cb); };
  f.dgram_iter_message_batch = [](const sorvik_session_dgram_receiver_t* r, void* c,
                                  sorvik_session_message_callback_t cb) { return iterate(r, c, cb); };
  f.dgram_iter_lost_message_batch = [](const sorvik_session_lost_receiver_t* r, void* c,
                                       sorvik_session_lost_message_callback_t cb) { return iterate_lost(r, c, cb); };
  f.stream_receiver_free = [](sorvik_session_stream_receiver_t* h) { release(h); };
  f.dgram_receiver_free = [](sorvik_session_dgram_receiver_t* h) { release(h); };
  f.lost_receiver_free = [](sorvik_session_lost_receiver_t* h) { release(h); };
  f.get_network_quality = [](const sorvik_network_quality_lock_t* lock, sorvik_network_quality_t** out) {
    std::lock_guard guard(engine->lock);
    if (released_under_use(lock)) return SorvikResult{3000, copy_text("released quality lock")};
    if (engine->qualityCode != 0) return SorvikResult{engine->qualityCode, copy_text("quality failure")};
    // With no quality set the call still succeeds but leaves the out pointer untouched, so the
    // caller has to start it as null to notice.
    if (engine->quality) *out = new sorvik_network_quality_t(*engine->quality);
    return SorvikResult{0, nullptr};
  };
  f.network_quality_free = [](sorvik_network_quality_t* snapshot) { delete snapshot; };
  f.get_send_backlog = [](const sorvik_network_quality_lock_t* lock, sorvik_send_backlog_t* out) {
    (void)of(lock).name;
    std::lock_guard guard(engine->lock);
    // Shares qualityCode with the other two quality calls, so setting it makes all three fail.
    if (engine->qualityCode != 0) return SorvikResult{engine->qualityCode, copy_text("quality failure")};
    *out = engine->sendBacklog;
    return SorvikResult{0, nullptr};
  };
  f.take_delivery_rates = [](const sorvik_network_quality_lock_t* lock, double* rates, size_t capacity, size_t* count) {
    (void)of(lock).name;
    std::lock_guard guard(engine->lock);
    if (engine->qualityCode != 0) return SorvikResult{engine->qualityCode, copy_text("quality failure")};
    auto& kept = engine->deliveryRates;
    *count = std::min(capacity, kept.size());
    // Hands out the newest estimates and drops the rest: with 1, 2, 3 kept and room for two, the
    // caller gets 2 and 3 and the list is empty afterwards. A failing call returns earlier and
    // keeps them all.
    std::copy(kept.end() - static_cast<std::ptrdiff_t>(*count), kept.end(), rates);
    kept.clear();
    return SorvikResult{0, nullptr};
  };
  f.network_quality_lock_free = [](sorvik_network_quality_lock_t* h) { release(h); };
  f.bytes_free = [](sorvik_session_bytes_t* h) { release(h); };
  f.string_free = [](char* text) { std::free(text); };
  // The header's length has 16 bits, so a fake payload must stay within 65535 bytes; 65536 would
  // be reported as 0.
  f.message.get_header = [](const sorvik_message_t* m, sorvik_message_header_t** out) {
    const auto& fake = message_of(m);
    *out = new sorvik_message_header_t{fake.channel, fake.type, static_cast<std::uint16_t>(fake.payload.size())};
    return SorvikResult{0, nullptr};
  };
  // Points into the fake message itself, so it is valid only until message_free.
  f.message.get_payload = [](const sorvik_message_t* m, const std::uint8_t** out) {
    *out = reinterpret_cast<const std::uint8_t*>(message_of(m).payload.data());
    return SorvikResult{0, nullptr};
  };
  f.message.header_free = [](sorvik_message_header_t* header) { delete header; };
  f.message.message_free = [](sorvik_message_t* m) {
    if (m == nullptr) return;
    delete reinterpret_cast<FakeMessage*>(m);
    // Counted after the delete, so a message included in messagesFreed() is really gone. Null is
    // not counted.
    std::lock_guard guard(engine->lock);
    ++engine->messagesFreed_;
  };
  return f;
}

std::string text_of(const framework::networking::data::QXReadData& data) {
  const auto bytes = data.dataNoCopy();
  // Built from pointer and size, so zero bytes inside the payload are kept.
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace connectivity_fakes

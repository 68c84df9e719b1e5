/*
 * Carries message batches and loss reports from the engine's receivers to the handlers registered
 * for each channel. A start launches a thread per receiver; each loops over an engine iterator
 * whose callback fills a batch, then hands that batch to the router, which looks up the channel's
 * slot and calls the handler on that same thread. The slots, the closed flag and the generation
 * number share lock_, which is not held while a handler runs. Closing or restarting does not wait
 * for threads: each finds out at its next check. Closing also empties the slots, so handlers must
 * be registered again before a later start can deliver.
 */
#include "framework/Networking/Connectivity/qx_session_runtime_router.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/Connectivity/qx_channel.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "platform/foundation/qx_error.h"
#include "sorvik_utils/thread.h"

namespace framework::networking::connectivity {
namespace {

using namespace internal;
using data::QXReadData;
using runtime::QXSorvikCoreResult;

constexpr std::uint8_t kFirstLossChannel = 2;
constexpr int kLostErrorThreshold = 3;

std::string message_text(const QXSorvikCoreResult& result) { return result.message().value_or("(null)"); }

// What a batch callback fills. An exception must not unwind through the engine's frames: it is
// kept here and rethrown once the iterator has returned.
struct MessageBatch {
  QXMessages messages;
  // Points into the thread's Start, which outlives the batch.
  const data::QXReadDataMessageFunctions* functions = nullptr;
  std::exception_ptr failure;
};

// The channel and type are those of the first stored report and stand for the whole batch at
// delivery.
struct LossBatch {
  QXLossReports reports;
  std::uint8_t channel = 0;
  std::uint8_t type = 0;
};

void iter_batch_callback(void* context, sorvik_message_t* message) {
  auto* batch = static_cast<MessageBatch*>(context);
  try {
    batch->messages.push_back(QXReadData::readDataWithSorvikMessage(message, *batch->functions));
  } catch (...) {
    // Only the first failure is kept. Later messages are still read, but runMessages rethrows
    // before delivery, so none of this batch reaches a handler.
    if (!batch->failure) batch->failure = std::current_exception();
  }
}

// The low 32 bits are the message id, the next 8 the type and the next 8 the channel; the top 16
// are ignored. For example 0x030500000007 gives id 7, type 5, channel 3.
void lost_msg_contiguous_batch_callback(void* context, std::uint64_t report) {
  auto* batch = static_cast<LossBatch*>(context);
  const auto id = static_cast<std::uint32_t>(report & 0xFFFFFFFFu);
  const auto type = static_cast<std::uint8_t>((report >> 32) & 0xFFu);
  const auto channel = static_cast<std::uint8_t>((report >> 40) & 0xFFu);
  if (batch->reports.empty()) {
    batch->channel = channel;
    batch->type = type;
  }
  try {
    batch->reports.push_back(QXLossReport{{"msg_id", std::int64_t{id}},
                                          {"msg_type", std::int64_t{type}},
                                          {"channel", std::int64_t{channel}}});
  } catch (...) {
    // Out of memory: the report is dropped rather than thrown through the engine.
  }
}

// Releases a thread's receiver however the thread ends.
template <typename Receiver>
class OwnedReceiver {
 public:
  OwnedReceiver(Receiver* receiver, void (*release)(Receiver*)) : receiver_(receiver), release_(release) {}
  ~OwnedReceiver() {
    if (receiver_ != nullptr) release_(receiver_);
  }
  // Copying is barred because two copies would release the same receiver twice.
  OwnedReceiver(const OwnedReceiver&) = delete;
  OwnedReceiver& operator=(const OwnedReceiver&) = delete;
  Receiver* get() const { return receiver_; }

 private:
  Receiver* receiver_;
  void (*release_)(Receiver*);
};

}  // namespace

// What one thread of one start holds: the router weakly, its generation, its own receiver.
struct QXSessionRuntimeRouter::Start {
  std::weak_ptr<QXSessionRuntimeRouter> router;
  std::uint64_t generation = 0;
  // A copy, so a thread can still free its receiver after the router is gone.
  QXSessionFunctions functions;

  // Runs until the router is gone, closed or restarted.
  bool current() const {
    // The strong reference ends with this call, so a thread inside the engine does not keep the
    // router alive.
    auto strong = router.lock();
    return strong && strong->isCurrent(generation);
  }

  template <typename Receiver>
  void runMessages(Receiver* receiver, bool dgram) const {
    const char* kind = dgram ? "dgram" : "stream";
    log_info("Server: Starting router {} receiver", kind);
    // The dgram flag alone picks the free and the iterator, so it must match the receiver passed
    // in.
    OwnedReceiver<Receiver> owned(receiver, dgram ? functions.dgram_receiver_free : functions.stream_receiver_free);
    auto iterate = dgram ? functions.dgram_iter_message_batch : functions.stream_iter_message_batch;
    MessageBatch batch;
    batch.functions = &functions.message;
    batch.messages.reserve(kBatchCapacity);
    try {
      while (current()) {
        // Drops the last batch's references before the next engine call but keeps the reserved
        // capacity.
        batch.messages.clear();
        const QXSorvikCoreResult result(iterate(owned.get(), &batch, &iter_batch_callback), {functions.string_free});
        // The panic check comes first, then the callback's stored exception, and only then an
        // ordinary error. A panic leaves the loop through the catch below.
        result.raiseIfPanic();
        if (batch.failure) std::rethrow_exception(std::exchange(batch.failure, nullptr));
        if (result.isError()) {
          log_error("Failed to obtain {} message batch: {} - {}, exiting thread", kind, result.coreCode(),
                    message_text(result));
          // One error ends a message thread at once, unlike the loss thread, which puts up with a
          // few.
          break;
        }
        // A call can succeed with no messages; front() below needs at least one.
        if (batch.messages.empty()) continue;
        // The first message's channel and type are used for the whole batch.
        const auto info = batch.messages.front()->messageInfo();
        if (auto strong = router.lock()) {
          strong->deliverMessages(batch.messages, info.channel, info.type, dgram, generation);
        }
      }
    } catch (const platform::foundation::NamedException& panic) {
      log_error("{}: {}, exiting thread", panic.name(), panic.reason());
    }
    // Lets the last messages go before owned frees the receiver they came from.
    batch.messages.clear();
    log_info("Router {} receiver thread exiting", kind);
  }

  void runLost(sorvik_session_lost_receiver_t* receiver) const {
    log_info("Starting router lost msg receiver");
    OwnedReceiver<sorvik_session_lost_receiver_t> owned(receiver, functions.lost_receiver_free);
    LossBatch batch;
    batch.reports.reserve(kBatchCapacity);
    // Never reset by a good batch, so it counts errors over the thread's whole life.
    int errors = 0;
    try {
      while (current()) {
        batch.reports.clear();
        const QXSorvikCoreResult result(
            functions.dgram_iter_lost_message_batch(owned.get(), &batch, &lost_msg_contiguous_batch_callback),
            {functions.string_free});
        result.raiseIfPanic();
        if (result.isError()) {
          log_error("Error receiving lost messages: {} - {}", result.coreCode(), message_text(result));
          // The first three errors raise the count to 3 and the loop goes on; the fourth finds 3
          // and ends the thread.
          if (errors >= kLostErrorThreshold) {
            log_error("Error threshold reached, exiting lost thread");
            break;
          }
          ++errors;
          continue;
        }
        if (batch.reports.empty()) continue;
        if (auto strong = router.lock()) strong->deliverLostMessages(batch.reports, batch.channel, batch.type, generation);
      }
    } catch (const platform::foundation::NamedException& panic) {
      log_error("{}: {}, exiting thread", panic.name(), panic.reason());
    }
    log_info("Router lost receiver exiting");
  }
};

// Starting depends on weak_from_this, which is empty unless a shared_ptr owns the router, so
// routers are made here.
std::shared_ptr<QXSessionRuntimeRouter> QXSessionRuntimeRouter::router(const QXSessionFunctions& functions) {
  return std::make_shared<QXSessionRuntimeRouter>(Passkey{}, functions);
}

QXSessionRuntimeRouter::QXSessionRuntimeRouter(Passkey, const QXSessionFunctions& functions) : functions_(functions) {}

// Nothing is joined: the threads hold the router weakly and leave their loops once that reference
// has expired.
QXSessionRuntimeRouter::~QXSessionRuntimeRouter() { log_info("dealloc QXSessionRuntimeRouter"); }

// The slot keeps the handler weakly, so the caller must keep it alive. A new handler replaces the
// old one, but null is refused, so only close empties a slot.
void QXSessionRuntimeRouter::setStreamHandler(const std::shared_ptr<QXSessionRuntimeStreamHandler>& handler,
                                              std::uint8_t channel) {
  if (!handler) {
    log_error("receiver ((null)) doesn't respond to streamRunTime:didReceiveMessages:channel:type:");
    return;
  }
  // The channel indexes slots_ directly, so this bound must hold before the write.
  if (channel >= kChannelSlots) {
    log_error("QXSessionRuntimeRouter invalid channel {}", channel);
    return;
  }
  std::lock_guard guard(lock_);
  slots_[channel].stream = handler;
}

void QXSessionRuntimeRouter::setDatagramHandler(const std::shared_ptr<QXSessionRuntimeDatagramHandler>& handler,
                                                std::uint8_t channel) {
  if (!handler) {
    log_error("receiver ((null)) doesn't respond to dgramRunTime:didReceiveMessages:channel:type:");
    return;
  }
  if (channel >= kChannelSlots) {
    log_error("QXSessionRuntimeRouter invalid channel {}", channel);
    return;
  }
  std::lock_guard guard(lock_);
  slots_[channel].dgram = handler;
}

// Takes over the receivers: each is freed by its thread, or here if that thread cannot be made.
// Calling this again while running replaces the earlier start.
void QXSessionRuntimeRouter::startWithStreamReceiver(sorvik_session_stream_receiver_t* stream,
                                                     sorvik_session_dgram_receiver_t* dgram,
                                                     sorvik_session_lost_receiver_t* lost) {
  auto start = std::make_shared<Start>();
  start->router = weak_from_this();
  start->functions = functions_;
  {
    std::lock_guard guard(lock_);
    // Raising the number makes every earlier thread stale in one step: after a second start,
    // threads holding 1 no longer match 2 and stop. It changes under the same lock as closed_, so
    // isCurrent sees both or neither.
    start->generation = ++generation_;
    closed_ = false;
  }
  running_.store(true);
  log_info("Server: Starting router with new receivers");

  // A thread that cannot be made leaves its receiver released here.
  auto spawn = [&](const char* name, auto* receiver, void (*release)(std::remove_pointer_t<decltype(receiver)>*),
                   auto body) {
    try {
      // Each thread shares the one Start, which is not changed after this point and lives until
      // the last of them ends.
      sorvik_utils::thread::spawn_named(name, [start, receiver, body] { body(*start, receiver); });
    } catch (const std::system_error& error) {
      log_error("{} could not be started: {}", name, error.what());
      release(receiver);
    }
  };
  spawn("QXSessionRuntimeRouter: Stream Receiver", stream, functions_.stream_receiver_free,
        [](const Start& s, sorvik_session_stream_receiver_t* r) { s.runMessages(r, false); });
  spawn("QXSessionRuntimeRouter: Dgram Receiver", dgram, functions_.dgram_receiver_free,
        [](const Start& s, sorvik_session_dgram_receiver_t* r) { s.runMessages(r, true); });
  if (lost == nullptr) {
    log_info("No lost receiver, must be USB?");
    return;
  }
  log_info("Lost receiver exists, starting lost thread");
  spawn("QXSessionRuntimeRouter: Lost Message Receiver", lost, functions_.lost_receiver_free,
        [](const Start& s, sorvik_session_lost_receiver_t* r) { s.runLost(r); });
}

void QXSessionRuntimeRouter::stop() {
  log_info("Stopping router");
  close();
}

// A delivery that has already copied its slot still goes through, so a handler can be called
// shortly after this returns.
void QXSessionRuntimeRouter::close() {
  std::lock_guard guard(lock_);
  if (closed_) {
    log_error("Runtime ({}) already closed", address_text(this));
    return;
  }
  slots_ = {};
  closed_ = true;
  running_.store(false);
}

bool QXSessionRuntimeRouter::isCurrent(std::uint64_t generation) const {
  std::lock_guard guard(lock_);
  return !closed_ && generation == generation_;
}

// Copies the slot so that the handler can be called without lock_ and may itself call back into
// the router. A stale generation gets an empty slot, which callers treat as having no receiver.
// The channel must already be in range.
QXSessionRuntimeRouter::Slot QXSessionRuntimeRouter::slotFor(std::uint8_t channel, std::uint64_t generation,
                                                             bool& current) const {
  std::lock_guard guard(lock_);
  current = !closed_ && generation == generation_;
  return current ? slots_[channel] : Slot{};
}

void QXSessionRuntimeRouter::deliverMessages(const QXMessages& messages, std::uint8_t channel, std::uint8_t type,
                                             bool dgram, std::uint64_t generation) {
  // The peer picks the channel: these lines are limited.
  static sorvik_utils::log::RateLimit invalid_channel, no_receiver, no_delivery;
  if (channel > kLastChannel) {
    log_limited(invalid_channel, QXLogLevel::Error, "QXSessionRuntimeRouter invalid channel {}", channel);
    return;
  }
  bool current = false;
  const Slot slot = slotFor(channel, generation, current);
  // Held until the handler returns, so it cannot be destroyed in the middle of a call.
  auto stream = slot.stream.lock();
  auto datagram = slot.dgram.lock();
  if (!stream && !datagram) {
    log_limited(no_receiver, QXLogLevel::Error, "No receiver for channel:{} recv messages #:{}", channel,
                messages.size());
    return;
  }
  // The channel has a handler, but not for this kind: a dgram batch on a channel with only a
  // stream handler is dropped with a warning.
  if (dgram ? !datagram : !stream) {
    log_limited(no_delivery, QXLogLevel::Warn, "No channel delivery for: {}", channel);
    return;
  }
  if (dgram) {
    datagram->dgramRunTimeDidReceiveMessages(*this, messages, channel, type);
  } else {
    stream->streamRunTimeDidReceiveMessages(*this, messages, channel, type);
  }
}

void QXSessionRuntimeRouter::deliverLostMessages(const QXLossReports& reports, std::uint8_t channel, std::uint8_t,
                                                 std::uint64_t generation) {
  // Reports for channels 0 and 1 are refused even when those channels have a handler.
  if (channel < kFirstLossChannel || channel > kLastChannel) {
    log_error("QXSessionRuntimeRouter invalid loss channel {}", channel);
    return;
  }
  bool current = false;
  const Slot slot = slotFor(channel, generation, current);
  auto datagram = slot.dgram.lock();
  if (!datagram && !slot.stream.lock()) {
    log_error("No receiver for channel:{} recv messages #:{}", channel, reports.size());
    return;
  }
  // Losses go to the datagram handler alone; a channel with just a stream handler gets a warning
  // and the reports are dropped.
  if (!datagram) {
    log_warn("No channel delivery for {}", channel);
    return;
  }
  datagram->dgramRunTimeDidLoseMessages(*this, reports, channel);
}

// Takes ownership of the buffer and keeps only the free function, so the table need not outlive
// this object.
QXSorvikSessionBytes::QXSorvikSessionBytes(sorvik_session_bytes_t* bytes, const QXSessionFunctions& functions)
    : bytes_(bytes), bytesFree_(functions.bytes_free) {}

QXSorvikSessionBytes::~QXSorvikSessionBytes() { bytesFree_(bytes_); }

}  // namespace framework::networking::connectivity

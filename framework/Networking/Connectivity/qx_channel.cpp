/*
 * Wraps three engine handles, two senders and a quality lock, and forwards what arrives to a
 * delegate. channelWithNumber makes the channel without handles; setupWithSenders fills them in,
 * and until then sends fail and quality reads answer empty values. Each send and quality read runs
 * under the shared side of handlesLock_ and checks its result for a panic before an ordinary
 * error. Delegate calls take only delegateLock_, just long enough to get a strong reference.
 */
#include "framework/Networking/Connectivity/qx_channel.h"

#include <mutex>
#include <shared_mutex>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/Connectivity/internal/core_panic.h"
#include "framework/Runtime/qx_sorvik_core_result.h"

namespace framework::networking::connectivity {
namespace {

using namespace internal;
using platform::foundation::QXError;
using runtime::QXSorvikCoreResult;


// The text is fixed, so only the code tells one failure from another.
QXError send_error(std::int32_t code) { return QXError{std::string(kQXChannelErrorDomain), code, "Error sending message"}; }

}  // namespace

bool QXChannelDriver::isConnected() const {
  log_error("Abstract");
  return false;
}

const void* QXChannelDriver::streamRunTime() const {
  log_error("Abstract");
  return nullptr;
}

const void* QXChannelDriver::dgramRunTime() const {
  log_error("Abstract");
  return nullptr;
}

std::shared_ptr<QXChannel> QXChannel::channelWithNumber(std::uint8_t number, std::string name,
                                                        std::shared_ptr<QXChannelDriver> driver,
                                                        const QXSessionFunctions& functions) {
  if (number == 0) {
    log_error("channel zero is reserved");
    return nullptr;
  }
  if (number > kLastChannel) {
    log_error("channel {} is not valid", number);
    return nullptr;
  }
  if (!driver) {
    log_error("driver is nil");
    return nullptr;
  }
  // The constructor is public for make_shared, but Passkey is private, so outside code cannot skip
  // the checks above.
  return std::make_shared<QXChannel>(Passkey{}, number, std::move(name), std::move(driver), functions);
}

QXChannel::QXChannel(Passkey, std::uint8_t number, std::string name, std::shared_ptr<QXChannelDriver> driver,
                     const QXSessionFunctions& functions)
    : functions_(functions), number_(number), name_(std::move(name)), driver_(std::move(driver)) {}

QXChannel::~QXChannel() {
  std::unique_lock guard(handlesLock_);
  releaseHandles();
}

// The caller holds handlesLock_ alone. Each field is nulled as its handle goes, so a second call
// cannot release it again; the free functions are also called with null for a handle that was
// never set.
void QXChannel::releaseHandles() {
  functions_.stream_sender_free(std::exchange(streamSender_, nullptr));
  functions_.dgram_sender_free(std::exchange(dgramSender_, nullptr));
  functions_.network_quality_lock_free(std::exchange(qualityLock_, nullptr));
}

bool QXChannel::streamSendMessage(const data::QXWriteData& message, std::uint8_t type, QXError* error) {
  // Held across the engine call, so setupWithSenders cannot free the sender in mid-send.
  std::shared_lock guard(handlesLock_);
  if (streamSender_ == nullptr) {
    log_error("/Attempting to send stream message type `{}` before stream sender exists for channel: `{}-{}`", type,
              name_, number_);
    return false;
  }
  const QXSorvikCoreResult result(
      functions_.stream_sender_send(streamSender_, number_, type, message.bytes(), message.length()),
      {functions_.string_free});
  result.raiseIfPanic();
  if (result.isError()) {
    log_error("Error sending stream message: {}", result.coreCode());
    if (error != nullptr) *error = send_error(result.coreCode());
    return false;
  }
  return true;
}

bool QXChannel::dgramSendMessage(const data::QXWriteData& message, std::uint8_t type, std::uint32_t ID,
                                 QXError* error) {
  std::shared_lock guard(handlesLock_);
  if (dgramSender_ == nullptr) {
    log_error("/Attempting to send dgram message type `{}` before dgram sender exists for channel: `{}-{}`", type,
              name_, number_);
    return false;
  }
  // ID and type are replaced together: with ID 0, type 5 and a buffer holding _ID 42 and type 7,
  // the datagram goes out as 42 and 7. A nonzero ID leaves both arguments as given.
  if (ID == 0) {
    ID = message._ID;
    type = message._messageInfo.type;
  }
  const QXSorvikCoreResult result(
      functions_.dgram_sender_send(dgramSender_, number_, type, ID, message.bytes(), message.length()),
      {functions_.string_free});
  raise_if_core_panic(result);
  // Unlike a stream failure this writes no line, so the code reaches the caller only through
  // `error`.
  if (result.isError()) {
    if (error != nullptr) *error = send_error(result.coreCode());
    return false;
  }
  return true;
}

void QXChannel::setupWithSenders(sorvik_session_stream_sender_t* stream, sorvik_session_dgram_sender_t* dgram,
                                 sorvik_network_quality_lock_t* quality) {
  {
    // Both senders change under one lock, so no send sees a mixed pair. The new handles must not
    // be the ones already held, since the old ones are released after the swap.
    std::unique_lock guard(handlesLock_);
    functions_.stream_sender_free(std::exchange(streamSender_, stream));
    functions_.dgram_sender_free(std::exchange(dgramSender_, dgram));
  }
  // Stays outside the block because it takes handlesLock_ itself and would block on a lock this
  // thread holds. A read in between can meet the new senders with the previous quality lock.
  updateNetworkQuality(quality);
}

void QXChannel::updateNetworkQuality(sorvik_network_quality_lock_t* quality) {
  log_info("server: nq: updated on channel {} [{}]", name_, number_);
  std::unique_lock guard(handlesLock_);
  functions_.network_quality_lock_free(std::exchange(qualityLock_, quality));
}

bool QXChannel::isConnected() const {
  std::shared_lock guard(handlesLock_);
  return streamSender_ != nullptr && dgramSender_ != nullptr;
}

QXNetworkQuality QXChannel::networkQuality() const {
  std::shared_lock guard(handlesLock_);
  if (qualityLock_ == nullptr) return {};
  sorvik_network_quality_t* snapshot = nullptr;
  const QXSorvikCoreResult result(functions_.get_network_quality(qualityLock_, &snapshot), {functions_.string_free});
  raise_if_core_panic(result);
  if (result.isError() || snapshot == nullptr) return {};
  // Copied out before the snapshot is released, so the answer holds no engine memory.
  const QXNetworkQuality quality{snapshot->rtt, snapshot->throughput_avg, snapshot->last_rtt,
                                 snapshot->last_throughput, snapshot->signal_rtt};
  functions_.network_quality_free(snapshot);
  return quality;
}

QXSendSide QXChannel::sendSide() const {
  // The engine keeps at most this many estimates between takes.
  constexpr std::size_t kMostDeliveryRates = 256;
  std::shared_lock guard(handlesLock_);
  if (qualityLock_ == nullptr) return {};
  sorvik_send_backlog_t backlog{};
  const QXSorvikCoreResult result(functions_.get_send_backlog(qualityLock_, &backlog), {functions_.string_free});
  raise_if_core_panic(result);
  // A link that is not a stream ends here, before any estimates are taken.
  if (result.isError() || backlog.stream == 0) return {};
  QXSendSide side{.stream = true, .backlog = std::nullopt, .deliveryRates = {}};
  // Without a measurement the backlog stays empty, which keeps it apart from a measured backlog of
  // zero bytes.
  if (backlog.measured != 0) {
    side.backlog = QXSendBacklog{std::chrono::steady_clock::time_point(std::chrono::nanoseconds(backlog.at_ns)),
                                 backlog.written, backlog.waiting};
  }
  // Sized for the most the engine keeps, then cut to what it wrote: a count of 3 leaves 3 of the
  // 256. If the take fails, the side is still answered, with no rates.
  std::vector<double> rates(kMostDeliveryRates);
  std::size_t count = 0;
  const QXSorvikCoreResult taken(functions_.take_delivery_rates(qualityLock_, rates.data(), rates.size(), &count),
                                 {functions_.string_free});
  raise_if_core_panic(taken);
  if (!taken.isError()) {
    rates.resize(count);
    side.deliveryRates = std::move(rates);
  }
  return side;
}

std::shared_ptr<QXChannelDelegate> QXChannel::delegate() const {
  std::lock_guard guard(delegateLock_);
  // The strong reference keeps the delegate alive while the caller uses it. The lock is released
  // on return, so a delegate may call setDelegate from within a callback. Null when none was set
  // or it is gone.
  return delegate_.lock();
}

void QXChannel::setDelegate(std::weak_ptr<QXChannelDelegate> delegate) {
  std::lock_guard guard(delegateLock_);
  delegate_ = std::move(delegate);
}

void QXChannel::didConnect() {
  if (auto target = delegate()) target->channelDidConnect(*this);
}

void QXChannel::didDisconnect() {
  // Only tells the delegate: the senders stay in place, so isConnected can still answer true
  // afterwards.
  if (auto target = delegate()) target->channelDidDisconnect(*this);
}

std::string QXChannel::description() const {
  return fmt::format("<QXChannel:{} {}>", static_cast<const void*>(this), name_);
}

void QXChannel::streamRunTimeDidReceiveMessages(QXSessionRuntimeRouter&, const QXMessages& messages, std::uint8_t,
                                                std::uint8_t type) {
  // The router's channel number is left out, since the delegate gets the channel itself. With no
  // delegate the batch is dropped.
  if (auto target = delegate()) target->channelStreamDidReceiveMessages(*this, messages, type);
}

void QXChannel::dgramRunTimeDidReceiveMessages(QXSessionRuntimeRouter&, const QXMessages& messages, std::uint8_t,
                                               std::uint8_t type) {
  if (auto target = delegate()) target->channelDgramDidReceiveMessages(*this, messages, type);
}

void QXChannel::dgramRunTimeDidLoseMessages(QXSessionRuntimeRouter&, const QXLossReports& reports, std::uint8_t) {
  if (auto target = delegate()) target->channelDgramDidLoseMessages(*this, reports);
}

void QXChannel::dgramRunTimeDidLoseMessagesWithID(QXSessionRuntimeRouter&, const std::uint32_t* ids,
                                                  std::uint64_t count, std::uint8_t, std::uint8_t type) {
  if (auto target = delegate()) target->channelDgramDidLoseMessagesWithID(*this, ids, count, type);
}

}  // namespace framework::networking::connectivity

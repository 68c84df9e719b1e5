/*
 * Joins a service to its channel: sends go straight to the channel, and received batches come back
 * through the delegate calls. A batch goes message by message to the single-message hook if one
 * was given for its kind, stream or datagram, and otherwise whole to the matching handler. The
 * handlers here are fallbacks that write a rate-limited log line under the name of the service's
 * class.
 */
#include "framework/Networking/Connectivity/qx_service.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/Connectivity/qx_socket_run_time.h"

namespace framework::networking::connectivity {

using namespace internal;

namespace {

// The peer decides what arrives on a channel and what is lost on the way: each service class
// writes each of these lines a few times a minute, with the count of those it replaced.
enum class PeerLine { UnhandledStream, UnhandledDgram, Lost, LostWithID };

// The lock covers the map lookup, not the logging. Entries are never erased and each limit has its
// own allocation, so the returned reference stays valid after the lock is released. Services whose
// class names are equal share a limit.
sorvik_utils::log::RateLimit& peerLineLimit(const std::string& className, PeerLine line) {
  static std::mutex lock;
  static std::map<std::pair<std::string, PeerLine>, std::unique_ptr<sorvik_utils::log::RateLimit>> limits;
  std::lock_guard guard(lock);
  auto& limit = limits[{className, line}];
  if (!limit) limit = std::make_unique<sorvik_utils::log::RateLimit>();
  return *limit;
}

}  // namespace

void QXService::initWithChannel(std::shared_ptr<QXChannel> channel, std::int64_t role, SingleMessageHook stream,
                                SingleMessageHook dgram) {
  channel_ = std::move(channel);
  // Needs a service already owned by a shared_ptr: in a constructor weak_from_this() would be
  // empty and shared_from_this() below would throw.
  if (channel_) channel_->setDelegate(weak_from_this());
  role_ = role;
  if (channel_ && channel_->isConnected()) {
    // A channel that is already connected is reported from here, on the pulse thread and not
    // inside this call. The captured shared_ptr keeps the service alive until didConnect has run.
    QXSocketRunTime::pulseThread().async([self = shared_from_this()] { self->didConnect(); });
  }
  dgramSingle_ = dgram;
  streamSingle_ = stream;
}

bool QXService::streamSendMessage(const data::QXWriteData& message, std::uint8_t type,
                                  platform::foundation::QXError* error) {
  // Without a channel the send returns false and leaves `error` untouched, so a caller must check
  // the result and not the error alone.
  return channel_ ? channel_->streamSendMessage(message, type, error) : false;
}

bool QXService::dgramSendMessage(const data::QXWriteData& message, std::uint8_t type, std::uint32_t ID,
                                 platform::foundation::QXError* error) {
  return channel_ ? channel_->dgramSendMessage(message, type, ID, error) : false;
}

QXNetworkQuality QXService::networkQuality() const { return channel_ ? channel_->networkQuality() : QXNetworkQuality{}; }

void QXService::channelStreamDidReceiveMessages(QXChannel&, const QXMessages& messages, std::uint8_t type) {
  // The hook replaces the batch handler: with one set, streamDidReceiveMessages is not called from
  // here.
  if (streamSingle_ == nullptr) {
    streamDidReceiveMessages(messages, type);
    return;
  }
  // The hook runs once for each message in batch order, and not at all for an empty batch.
  for (const auto& message : messages) streamSingle_(*this, message, type);
}

void QXService::channelDgramDidReceiveMessages(QXChannel&, const QXMessages& messages, std::uint8_t type) {
  if (dgramSingle_ == nullptr) {
    dgramDidReceiveMessages(messages, type);
    return;
  }
  for (const auto& message : messages) dgramSingle_(*this, message, type);
}

void QXService::streamDidReceiveMessages(const QXMessages& messages, std::uint8_t type) {
  const auto name = className();
  log_limited(peerLineLimit(name, PeerLine::UnhandledStream), QXLogLevel::Error,
              "{} unhandled {} stream messages of type: {}", name, messages.size(), type);
}

void QXService::dgramDidReceiveMessages(const QXMessages& messages, std::uint8_t type) {
  const auto name = className();
  log_limited(peerLineLimit(name, PeerLine::UnhandledDgram), QXLogLevel::Error,
              "{} unhandled {} dgram messages of type: {}", name, messages.size(), type);
}

void QXService::dgramDidLoseMessages(const QXLossReports& reports) {
  const auto name = className();
  log_limited(peerLineLimit(name, PeerLine::Lost), QXLogLevel::Error, "{} LOST {} messages", name, reports.size());
}

// The IDs are ignored here; the line reports just their count and type.
void QXService::dgramDidLoseMessagesWithID(const std::uint32_t*, std::uint64_t count, std::uint8_t type) {
  const auto name = className();
  log_limited(peerLineLimit(name, PeerLine::LostWithID), QXLogLevel::Error, "{} LOST {} messages of type: {}", name,
              count, type);
}

std::string QXService::className() const {
  // typeid gives the dynamic type, so a derived service logs under its own name.
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  // __cxa_demangle allocates with malloc, hence free; after a failure the pointer is null and free
  // does nothing.
  std::free(demangled);
  // Namespaces and enclosing classes are left out, as a class name has none.
  std::size_t depth = 0, start = 0;
  // Moves `start` past each "::" outside angle brackets, so template arguments keep their
  // qualifiers. For "a::b::Foo<c::D>" start becomes 3, then 6, and the "::" within the brackets is
  // skipped at depth 1, which leaves "Foo<c::D>".
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>' && depth > 0) --depth;
    if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
  }
  return name.substr(start);
}

}  // namespace framework::networking::connectivity

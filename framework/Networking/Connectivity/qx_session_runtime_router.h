// Delivery of what the tablet sends on channels 1-10. The router runs one thread per receiver of
// a session ("QXSessionRuntimeRouter: Stream Receiver", "... Dgram Receiver" and, when the session
// has one, "... Lost Message Receiver"); each blocks in the engine's batch iterator, wraps a batch
// of up to 500 messages without copying them, and hands it whole to the handler registered for
// the batch's channel, on that thread. Loss reports become dictionaries {"msg_id", "msg_type",
// "channel"} and go to channels 2-10 only.
//
// Ownership and lifetime: make routers with router() (threads hold them weakly) and keep handlers
// alive yourself (the router holds them weakly). Register handlers, then start with a session's
// three receivers: each thread takes over the receiver it was started with and releases it when
// it ends, which it does when the session ends (-1000), at its fourth failure (lost receiver), or
// after the first batch once the router was closed, restarted or released. A thread delivers only
// while its start is the router's current one; a restart neither waits for old threads nor
// touches their receivers. Every method may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/Networking/Connectivity/qx_session_functions.h"
#include "framework/Networking/Data/qx_data.h"
#include "platform/foundation/property_list.h"

namespace framework::networking::connectivity {

using QXMessages = std::vector<std::shared_ptr<data::QXReadData>>;
// {"msg_id", "msg_type", "channel"}, each an integer.
using QXLossReport = platform::foundation::PlistDictionary;
using QXLossReports = std::vector<QXLossReport>;

class QXSessionRuntimeRouter;

class QXSessionRuntimeStreamHandler {
 public:
  virtual ~QXSessionRuntimeStreamHandler() = default;
  virtual void streamRunTimeDidReceiveMessages(QXSessionRuntimeRouter& router, const QXMessages& messages,
                                               std::uint8_t channel, std::uint8_t type) = 0;
};

class QXSessionRuntimeDatagramHandler {
 public:
  virtual ~QXSessionRuntimeDatagramHandler() = default;
  virtual void dgramRunTimeDidLoseMessagesWithID(QXSessionRuntimeRouter& router, const std::uint32_t* ids,
                                                 std::uint64_t count, std::uint8_t channel, std::uint8_t type) = 0;
  virtual void dgramRunTimeDidLoseMessages(QXSessionRuntimeRouter& router, const QXLossReports& reports,
                                           std::uint8_t channel) = 0;
  virtual void dgramRunTimeDidReceiveMessages(QXSessionRuntimeRouter& router, const QXMessages& messages,
                                              std::uint8_t channel, std::uint8_t type) = 0;
};

class QXSessionRuntimeRouter : public std::enable_shared_from_this<QXSessionRuntimeRouter> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  static constexpr std::size_t kChannelSlots = 11;
  static constexpr std::size_t kBatchCapacity = 500;

  static std::shared_ptr<QXSessionRuntimeRouter> router(const QXSessionFunctions& functions = {});
  QXSessionRuntimeRouter(Passkey, const QXSessionFunctions& functions);
  ~QXSessionRuntimeRouter();
  QXSessionRuntimeRouter(const QXSessionRuntimeRouter&) = delete;
  QXSessionRuntimeRouter& operator=(const QXSessionRuntimeRouter&) = delete;

  // Channels 0-10; a null handler or a higher channel registers nothing, with an Error line.
  void setStreamHandler(const std::shared_ptr<QXSessionRuntimeStreamHandler>& handler, std::uint8_t channel);
  // Receives datagram batches and loss dictionaries.
  void setDatagramHandler(const std::shared_ptr<QXSessionRuntimeDatagramHandler>& handler, std::uint8_t channel);

  // Takes over the three receivers (lost may be null: two threads only) and starts their threads.
  void startWithStreamReceiver(sorvik_session_stream_receiver_t* stream, sorvik_session_dgram_receiver_t* dgram,
                               sorvik_session_lost_receiver_t* lost);
  // "Stopping router", then close.
  void stop();
  // Clears every handler slot and tells the threads to end; a second close only logs.
  void close();

  bool running() const { return running_.load(); }
  void setRunning(bool running) { running_.store(running); }

  struct Start;

 private:
  struct Slot {
    std::weak_ptr<QXSessionRuntimeStreamHandler> stream;
    std::weak_ptr<QXSessionRuntimeDatagramHandler> dgram;
  };

  friend struct Start;
  bool isCurrent(std::uint64_t generation) const;
  void deliverMessages(const QXMessages& messages, std::uint8_t channel, std::uint8_t type, bool dgram,
                       std::uint64_t generation);
  void deliverLostMessages(const QXLossReports& reports, std::uint8_t channel, std::uint8_t type,
                           std::uint64_t generation);
  Slot slotFor(std::uint8_t channel, std::uint64_t generation, bool& current) const;

  const QXSessionFunctions functions_;
  mutable std::mutex lock_;  // slots, generation and closed; never held while a handler runs
  std::array<Slot, kChannelSlots> slots_{};
  std::uint64_t generation_ = 0;
  bool closed_ = false;
  std::atomic<bool> running_{false};
};

// Owns one outbound byte buffer of a peer-to-peer link and releases it at destruction.
class QXSorvikSessionBytes {
 public:
  explicit QXSorvikSessionBytes(sorvik_session_bytes_t* bytes, const QXSessionFunctions& functions = {});
  ~QXSorvikSessionBytes();
  QXSorvikSessionBytes(const QXSorvikSessionBytes&) = delete;
  QXSorvikSessionBytes& operator=(const QXSorvikSessionBytes&) = delete;

  sorvik_session_bytes_t* innerBytesWrapper() const { return bytes_; }
  // Plain assignment: the previous buffer is not released.
  void setInnerBytesWrapper(sorvik_session_bytes_t* bytes) { bytes_ = bytes; }

 private:
  sorvik_session_bytes_t* bytes_;
  void (*bytesFree_)(sorvik_session_bytes_t*);
};

}  // namespace framework::networking::connectivity

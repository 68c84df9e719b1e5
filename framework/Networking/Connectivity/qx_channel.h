// One of the session channels 1-10 as the object side sees it. The host makes the ten channels
// once and hands each new session's senders and quality lock to setupWithSenders:dgram:quality:
// (ownership passes); sends may then come from any thread. A channel guards its handles with a
// reader-writer lock: sends and quality reads share it, set-up and destruction take it alone, so
// a handle is never released while a call uses it. Received batches, loss reports and connect
// notices go to the delegate (held weakly) on the thread that brings them: the router's receiver
// threads, or the pulse thread for didConnect/didDisconnect. Make channels with channelWithNumber
// (the router holds them weakly). QXChannelDriver is the abstract link the channel holds and
// never consults.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/Networking/Connectivity/qx_session_functions.h"
#include "framework/Networking/Connectivity/qx_session_runtime_router.h"
#include "framework/Networking/Data/qx_data.h"
#include "platform/foundation/qx_error.h"
#include "sorvik_utils/sync/rwlock.h"

namespace framework::networking::connectivity {

// The highest session channel a channel or a router slot can have.
inline constexpr std::uint8_t kLastChannel = 10;

inline constexpr std::string_view kQXChannelErrorDomain = "QXChannel";

// Milliseconds and bytes per second, as the engine's snapshot; all zeros when unknown.
struct QXNetworkQuality {
  double RTT = 0;
  double throughput = 0;
  double lastRTT = 0;
  double lastThroughput = 0;
  double signalRTT = 0;
  bool operator==(const QXNetworkQuality&) const = default;
};

// A stream link's send backlog (the engine's rate control reads the same): the write thread's
// last write on the steady clock, the bytes it wrote so far and those waiting as of the read.
struct QXSendBacklog {
  std::chrono::steady_clock::time_point at;
  std::uint64_t written = 0;
  std::uint64_t waiting = 0;
};

// What a channel's link says of its send side at one read: whether it is a stream link, its
// backlog once the link has written, and the kernel's delivery-rate estimates since the last read.
struct QXSendSide {
  bool stream = false;
  std::optional<QXSendBacklog> backlog;
  std::vector<double> deliveryRates;
};

class QXChannel;

// What a channel tells its service; every method defaults to doing nothing.
class QXChannelDelegate {
 public:
  virtual ~QXChannelDelegate() = default;
  virtual void channelDidConnect(QXChannel&) {}
  virtual void channelDidDisconnect(QXChannel&) {}
  virtual void channelDgramDidReceiveMessages(QXChannel&, const QXMessages&, std::uint8_t) {}
  virtual void channelStreamDidReceiveMessages(QXChannel&, const QXMessages&, std::uint8_t) {}
  virtual void channelDgramDidLoseMessagesWithID(QXChannel&, const std::uint32_t*, std::uint64_t, std::uint8_t) {}
  virtual void channelDgramDidLoseMessages(QXChannel&, const QXLossReports&) {}
};

class QXChannelDriver {
 public:
  virtual ~QXChannelDriver() = default;
  // Each logs "Abstract" and answers false or null.
  virtual bool isConnected() const;
  virtual const void* streamRunTime() const;
  virtual const void* dgramRunTime() const;
  QXNetworkQuality networkQuality() const { return {}; }
};

class QXHost;

// A driver that names its host; nothing sets it.
class QXHostChannelDriver : public QXChannelDriver {
 public:
  const std::shared_ptr<QXHost>& host() const { return host_; }
  void setHost(std::shared_ptr<QXHost> host) { host_ = std::move(host); }

 private:
  std::shared_ptr<QXHost> host_;
};

class QXChannel final : public QXSessionRuntimeStreamHandler,
                        public QXSessionRuntimeDatagramHandler,
                        public std::enable_shared_from_this<QXChannel> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // Null, with an Error line, for number 0, a number above 10 or a null driver.
  static std::shared_ptr<QXChannel> channelWithNumber(std::uint8_t number, std::string name,
                                                      std::shared_ptr<QXChannelDriver> driver,
                                                      const QXSessionFunctions& functions = {});
  QXChannel(Passkey, std::uint8_t number, std::string name, std::shared_ptr<QXChannelDriver> driver,
            const QXSessionFunctions& functions);
  ~QXChannel() override;
  QXChannel(const QXChannel&) = delete;
  QXChannel& operator=(const QXChannel&) = delete;

  // The buffer's content from its head. Without a sender: an Error line and false, `error` left
  // as it is. A failed send: false and, when `error` is given, a "QXChannel" error with the
  // result's code. Code 3008 throws the "SorvikCorePanic" exception instead.
  bool streamSendMessage(const data::QXWriteData& message, std::uint8_t type, platform::foundation::QXError* error);
  // ID 0 sends the buffer's own _ID and _messageInfo.type in place of ID and type.
  bool dgramSendMessage(const data::QXWriteData& message, std::uint8_t type, std::uint32_t ID,
                        platform::foundation::QXError* error);

  // Takes over the three handles, releasing the previous ones; waits for sends under way.
  void setupWithSenders(sorvik_session_stream_sender_t* stream, sorvik_session_dgram_sender_t* dgram,
                        sorvik_network_quality_lock_t* quality);
  // Takes over the lock, releasing the previous one.
  void updateNetworkQuality(sorvik_network_quality_lock_t* quality);

  // Tell the delegate; the host calls them on the pulse thread.
  void didConnect();
  void didDisconnect();

  // Both senders present.
  bool isConnected() const;
  // A snapshot through the quality lock; zeros without one. Code 3008 throws the panic.
  QXNetworkQuality networkQuality() const;
  // The link's send side through the quality lock (the delivery rates are taken, so a second read
  // has none of the first's); nothing without a lock. Code 3008 throws the panic.
  QXSendSide sendSide() const;

  std::uint8_t number() const { return number_; }
  const std::string& name() const { return name_; }
  const std::shared_ptr<QXChannelDriver>& driver() const { return driver_; }
  std::shared_ptr<QXChannelDelegate> delegate() const;
  void setDelegate(std::weak_ptr<QXChannelDelegate> delegate);

  // "<QXChannel:address name>".
  std::string description() const;

  // The router's calls, passed straight to the delegate.
  void streamRunTimeDidReceiveMessages(QXSessionRuntimeRouter& router, const QXMessages& messages,
                                       std::uint8_t channel, std::uint8_t type) override;
  void dgramRunTimeDidReceiveMessages(QXSessionRuntimeRouter& router, const QXMessages& messages,
                                      std::uint8_t channel, std::uint8_t type) override;
  void dgramRunTimeDidLoseMessages(QXSessionRuntimeRouter& router, const QXLossReports& reports,
                                   std::uint8_t channel) override;
  void dgramRunTimeDidLoseMessagesWithID(QXSessionRuntimeRouter& router, const std::uint32_t* ids, std::uint64_t count,
                                         std::uint8_t channel, std::uint8_t type) override;

 private:
  void releaseHandles();

  const QXSessionFunctions functions_;
  const std::uint8_t number_;
  const std::string name_;
  const std::shared_ptr<QXChannelDriver> driver_;

  mutable sorvik_utils::sync::RwLock handlesLock_;
  sorvik_session_stream_sender_t* streamSender_ = nullptr;
  sorvik_session_dgram_sender_t* dgramSender_ = nullptr;
  sorvik_network_quality_lock_t* qualityLock_ = nullptr;

  mutable std::mutex delegateLock_;
  std::weak_ptr<QXChannelDelegate> delegate_;
};

}  // namespace framework::networking::connectivity

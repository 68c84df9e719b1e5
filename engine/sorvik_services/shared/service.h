// The session-service framework: what the server manager hands every service (SessionReadyState),
// the object interfaces through which it builds, wires, starts, informs and stops services of any
// type, and the four ordered builder lists (ServiceBuilders). A service lives in three values: a
// builder (kept for the server's life), a configured service (one per session, owning its message
// channel) and a running service (owning its worker thread). Every operation here is called from
// the server manager's thread, one service at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/protocol/channel.h"
#include "sorvik_net/router/router.h"
#include "sorvik_net/session/session.h"
#include "sorvik_services/shared/event/event.h"
#include "sorvik_utils/channel.h"

namespace sorvik_services_shared {

using sorvik_net::connectivity::NetworkQualityLock;
using sorvik_net::protocol::Channel;
using sorvik_net::router::DatagramEvent;
using sorvik_net::router::Router;
using sorvik_net::runtime::SocketSendEvent;
using sorvik_net::session::SessionSenders;

// Every configured service that takes network traffic owns one channel of this many events.
inline constexpr std::size_t kServiceChannelCapacity = 500;
inline constexpr std::size_t kServerServiceEventCapacity = 10;
inline constexpr std::size_t kInputEventCapacity = 1024;

namespace video {
// The video service's own event, defined with that service.
struct VideoServiceEvent;
}  // namespace video

// Events from services to the server manager.
struct ServerServiceEvent {
  struct Video {
    std::shared_ptr<const video::VideoServiceEvent> event;
  };
  std::variant<Video> value;
};

// Built once per session start and lent to every configured service in will_start.
struct SessionReadyState {
  sorvik_utils::channel::Sender<ServerServiceEvent> service_events;
  // Both ends of the session's input event channel (40-byte records to the application).
  sorvik_utils::channel::Sender<event::Event> input_events_tx;
  sorvik_utils::channel::Receiver<event::Event> input_events_rx;
  // Created false per session; only the video service keeps it.
  std::shared_ptr<std::atomic<bool>> flag;
  NetworkQualityLock network_quality;

  // The channels with their capacities (10 and 1,024) and a new flag; the receiver of the service
  // events goes to the server manager.
  static std::pair<SessionReadyState, sorvik_utils::channel::Receiver<ServerServiceEvent>> make(
      NetworkQualityLock network_quality);
};

// An owned error of a service operation, shown by its text.
struct ServiceError {
  std::string message;
};

class DynamicOnceService {
 public:
  virtual ~DynamicOnceService() = default;
  virtual void update_network_quality(NetworkQualityLock network_quality) = 0;
  // Ends and joins the service's threads.
  virtual std::expected<void, ServiceError> stop() && = 0;
};

class DynamicConfiguredService {
 public:
  virtual ~DynamicConfiguredService() = default;
  virtual void will_start(const SessionReadyState& ready) = 0;
  virtual std::expected<std::unique_ptr<DynamicOnceService>, ServiceError> start(SessionSenders senders) && = 0;
};

class DynamicDatagramService {
 public:
  virtual ~DynamicDatagramService() = default;
  virtual Channel channel() const = 0;
  virtual std::size_t channel_capacity() const = 0;
  // A new clone of the sender end of the service's message channel.
  virtual sorvik_utils::channel::Sender<DatagramEvent> new_sender() const = 0;
  // Registers one clone of the sender for the service's channel.
  virtual void setup_dgram(Router& router) { router.register_dgram_sender(channel(), new_sender()); }
};

class DynamicStreamService {
 public:
  virtual ~DynamicStreamService() = default;
  virtual std::span<const Channel> channels() const = 0;
  virtual std::size_t channel_capacity() const = 0;
  virtual sorvik_utils::channel::Sender<SocketSendEvent> new_sender() const = 0;
  // Registers one clone of the sender for every channel, in list order.
  virtual void setup_stream(Router& router) {
    for (Channel c : channels()) router.register_stream_sender(c, new_sender());
  }
};

namespace detail {
// The two new_sender kinds differ only in their result, so one class cannot override both: a
// service that takes both paths gives them as new_dgram_sender and new_stream_sender.
class DatagramSide : public DynamicDatagramService {
 public:
  sorvik_utils::channel::Sender<DatagramEvent> new_sender() const final { return new_dgram_sender(); }
  virtual sorvik_utils::channel::Sender<DatagramEvent> new_dgram_sender() const = 0;
};
class StreamSide : public DynamicStreamService {
 public:
  sorvik_utils::channel::Sender<SocketSendEvent> new_sender() const final { return new_stream_sender(); }
  virtual sorvik_utils::channel::Sender<SocketSendEvent> new_stream_sender() const = 0;
};
}  // namespace detail

// The configured-service kinds, one per builder list.
class DgramStreamConfiguredService : public DynamicConfiguredService,
                                     public detail::DatagramSide,
                                     public detail::StreamSide {};
class DgramOnlyConfiguredService : public DynamicConfiguredService, public DynamicDatagramService {};
class StreamOnlyConfiguredService : public DynamicConfiguredService, public DynamicStreamService {};
using IsolatedConfiguredService = DynamicConfiguredService;

template <typename Configured>
class DynamicBuilder {
 public:
  virtual ~DynamicBuilder() = default;
  // A new configured service each time; the builder is not consumed.
  virtual std::unique_ptr<Configured> build() const = 0;
};

using DynamicDgramStreamServiceBuilder = DynamicBuilder<DgramStreamConfiguredService>;
using DynamicDgramOnlyServiceBuilder = DynamicBuilder<DgramOnlyConfiguredService>;
using DynamicStreamOnlyServiceBuilder = DynamicBuilder<StreamOnlyConfiguredService>;
using DynamicIsolatedServiceBuilder = DynamicBuilder<IsolatedConfiguredService>;

// A static builder: build() by const reference returns a configured service by value.
template <typename B>
concept ServiceBuilder = requires(const B& b) { b.build(); };

// Wraps a static builder behind a builder interface; adds no behaviour.
template <typename Configured, ServiceBuilder B>
class BoxedBuilder final : public DynamicBuilder<Configured> {
 public:
  explicit BoxedBuilder(B builder) : builder_(std::move(builder)) {}
  std::unique_ptr<Configured> build() const override {
    using Built = decltype(builder_.build());
    return std::make_unique<Built>(builder_.build());
  }

 private:
  B builder_;
};

template <typename Builder>
struct ServiceInfo {
  std::string_view name;
  std::unique_ptr<Builder> builder;
};

// The four lists in start order: datagram-and-stream, datagram-only, stream-only, isolated.
struct ServiceLists {
  std::vector<ServiceInfo<DynamicDgramStreamServiceBuilder>> dgram_stream;
  std::vector<ServiceInfo<DynamicDgramOnlyServiceBuilder>> dgram_only;
  std::vector<ServiceInfo<DynamicStreamOnlyServiceBuilder>> stream_only;
  std::vector<ServiceInfo<DynamicIsolatedServiceBuilder>> isolated;
};

class ServiceBuilders {
 public:
  template <ServiceBuilder B>
  void add_dgram_only_service(B builder) {
    lists_.dgram_only.push_back(
        {"Input", std::make_unique<BoxedBuilder<DgramOnlyConfiguredService, B>>(std::move(builder))});
  }
  template <ServiceBuilder B>
  void add_stream_only_service(B builder) {
    lists_.stream_only.push_back(
        {"StateSync", std::make_unique<BoxedBuilder<StreamOnlyConfiguredService, B>>(std::move(builder))});
  }
  // Any list under any name, for builders that the server manager registers itself.
  ServiceLists& lists() { return lists_; }

  // Moves the lists out, leaving empty ones; a second call throws std::logic_error
  // "ServiceBuilders can only be taken once".
  ServiceLists take();
  bool taken() const { return taken_; }

 private:
  ServiceLists lists_;
  bool taken_ = false;
};

}  // namespace sorvik_services_shared

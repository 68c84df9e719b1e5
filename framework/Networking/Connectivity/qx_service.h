// The base of every channel service. A service holds its channel and is the channel's delegate
// (held weakly there); the application keeps its services alive. Subclasses override the hooks
// below. A subclass that declares streamDidReceiveMessage(message, type) or
// dgramDidReceiveMessage(message, type) gets that kind's messages one by one in place of the
// batch hook; which one is decided once, when serviceWithChannel makes the service. Receive and
// loss hooks run on the router's receiver threads, didConnect/didDisconnect on the pulse thread;
// a service created on a connected channel gets didConnect there at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "framework/Networking/Connectivity/qx_channel.h"

namespace framework::networking::connectivity {

class QXService : public QXChannelDelegate, public std::enable_shared_from_this<QXService> {
 public:
  static constexpr std::int64_t kServerRole = 1;
  static constexpr std::int64_t kClientRole = 2;

  // A new Service (QXService or a subclass, made from `args`) on `channel`.
  template <typename Service = QXService, typename... Args>
  static std::shared_ptr<Service> serviceWithChannel(std::shared_ptr<QXChannel> channel, std::int64_t role,
                                                     Args&&... args);
  template <typename Service = QXService, typename... Args>
  static std::shared_ptr<Service> serverServiceWithChannel(std::shared_ptr<QXChannel> channel, Args&&... args) {
    return serviceWithChannel<Service>(std::move(channel), kServerRole, std::forward<Args>(args)...);
  }
  template <typename Service = QXService, typename... Args>
  static std::shared_ptr<Service> clientServiceWithChannel(std::shared_ptr<QXChannel> channel, Args&&... args) {
    return serviceWithChannel<Service>(std::move(channel), kClientRole, std::forward<Args>(args)...);
  }

  QXService() = default;
  ~QXService() override = default;

  std::int64_t role() const { return role_; }
  const std::shared_ptr<QXChannel>& channel() const { return channel_; }
  bool streamSingleMessageReceiver() const { return streamSingle_ != nullptr; }
  bool dgramSingleMessageReceiver() const { return dgramSingle_ != nullptr; }

  // The channel's, unchanged.
  bool streamSendMessage(const data::QXWriteData& message, std::uint8_t type, platform::foundation::QXError* error);
  bool dgramSendMessage(const data::QXWriteData& message, std::uint8_t type, std::uint32_t ID,
                        platform::foundation::QXError* error);
  // The channel's; zeros without one.
  QXNetworkQuality networkQuality() const;

  // Hooks. The receive and loss hooks of the base log the batch at Error as unhandled or lost.
  virtual void didConnect() {}
  virtual void didDisconnect() {}
  virtual void streamDidReceiveMessages(const QXMessages& messages, std::uint8_t type);
  virtual void dgramDidReceiveMessages(const QXMessages& messages, std::uint8_t type);
  virtual void dgramDidLoseMessages(const QXLossReports& reports);
  virtual void dgramDidLoseMessagesWithID(const std::uint32_t* ids, std::uint64_t count, std::uint8_t type);

  void channelDidConnect(QXChannel&) override { didConnect(); }
  void channelDidDisconnect(QXChannel&) override { didDisconnect(); }
  void channelStreamDidReceiveMessages(QXChannel&, const QXMessages& messages, std::uint8_t type) override;
  void channelDgramDidReceiveMessages(QXChannel&, const QXMessages& messages, std::uint8_t type) override;
  void channelDgramDidLoseMessages(QXChannel&, const QXLossReports& reports) override { dgramDidLoseMessages(reports); }
  void channelDgramDidLoseMessagesWithID(QXChannel&, const std::uint32_t* ids, std::uint64_t count,
                                         std::uint8_t type) override {
    dgramDidLoseMessagesWithID(ids, count, type);
  }

 protected:
  // The class name in log lines, without namespaces.
  std::string className() const;

 private:
  using SingleMessageHook = void (*)(QXService&, const std::shared_ptr<data::QXReadData>&, std::uint8_t);
  void initWithChannel(std::shared_ptr<QXChannel> channel, std::int64_t role, SingleMessageHook stream,
                       SingleMessageHook dgram);

  std::shared_ptr<QXChannel> channel_;
  std::int64_t role_ = 0;
  SingleMessageHook streamSingle_ = nullptr;
  SingleMessageHook dgramSingle_ = nullptr;
};

template <typename Service, typename... Args>
std::shared_ptr<Service> QXService::serviceWithChannel(std::shared_ptr<QXChannel> channel, std::int64_t role,
                                                       Args&&... args) {
  static_assert(std::is_base_of_v<QXService, Service>);
  auto service = std::make_shared<Service>(std::forward<Args>(args)...);
  using Message = std::shared_ptr<data::QXReadData>;
  SingleMessageHook stream = nullptr;
  SingleMessageHook dgram = nullptr;
  if constexpr (requires(Service& s, const Message& m, std::uint8_t t) { s.streamDidReceiveMessage(m, t); }) {
    stream = [](QXService& self, const Message& m, std::uint8_t t) {
      static_cast<Service&>(self).streamDidReceiveMessage(m, t);
    };
  }
  if constexpr (requires(Service& s, const Message& m, std::uint8_t t) { s.dgramDidReceiveMessage(m, t); }) {
    dgram = [](QXService& self, const Message& m, std::uint8_t t) {
      static_cast<Service&>(self).dgramDidReceiveMessage(m, t);
    };
  }
  static_cast<QXService&>(*service).initWithChannel(std::move(channel), role, stream, dgram);
  return service;
}

}  // namespace framework::networking::connectivity

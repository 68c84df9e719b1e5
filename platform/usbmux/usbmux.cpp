/*
 * Implements the usbmuxd backend and the scripted fake behind one interface. In both,
 * notifications go through a queue: the library's callback or the fake's script pushes, and the
 * listener's reader pops with a time limit. The fake keeps its own records under one mutex and its
 * devices and listener queues under another, and does not hold the first while taking the second.
 * Failures come back as error values carrying a readable message.
 */
#include "platform/usbmux/usbmux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbmuxd.h>

#include <fmt/core.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>

namespace platform::usbmux {

// Notifications waiting for a reader, shared by whoever produces them and the listener reading.
class NotificationQueue {
 public:
  // The lock is released before the wake-up, so a woken reader need not wait for it.
  void push(DeviceNotification notification) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(notification));
    }
    ready_.notify_all();
  }
  std::optional<DeviceNotification> pop_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting and after each wake-up, so a queued item returns at
    // once and a spurious wake-up does not end the wait. Nothing is returned only when the limit
    // passes with the queue still empty.
    if (!ready_.wait_for(lock, limit, [&] { return !queue_.empty(); })) return std::nullopt;
    auto notification = std::move(queue_.front());
    queue_.pop_front();
    return notification;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<DeviceNotification> queue_;
};

// The fake's devices and the queues of its open listeners; every field under `mutex`.
struct RecordingUsbMux::Script {
  // Taken before a queue's own mutex, since broadcasts push while holding it. Keep that order to
  // avoid a deadlock.
  std::mutex mutex;
  std::map<std::uint64_t, AttachedDevice> attached;
  // Weak, so that a listener's destruction ends its subscription: the listener holds the lasting
  // strong reference to its queue.
  std::vector<std::weak_ptr<NotificationQueue>> listeners;

  void broadcast_locked(const DeviceNotification& notification) {
    std::erase_if(listeners, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : listeners) {
      // The listener may be released between the sweep above and this point, so the lock can still
      // come back empty.
      if (auto queue = weak.lock()) queue->push(notification);
    }
  }
};

namespace {

// usbmuxd gives only the USB product id; which kind of device that is, it does not say.
ProductType product_type_of(std::uint32_t product_id) {
  ProductType type;
  type.code = static_cast<std::uint16_t>(product_id);
  return type;
}

UsbMuxError connect_error(int error) { return UsbMuxError{std::string("usbmuxd connect failed: ") + std::strerror(error)}; }

// An attached device as the library tells of it: its record has neither the location nor the kind
// of device, only the product code, and any connection other than USB is the network.
AttachedDevice as_conveyed(AttachedDevice device) {
  device.location_id = 0;
  device.product_type.kind = ProductType::Kind::Other;
  if (!device.connection_type.usb) device.connection_type = ConnectionType{false, "Network"};
  return device;
}

AttachedDevice device_of(const usbmuxd_device_info_t& info) {
  AttachedDevice device;
  if (info.conn_type != CONNECTION_TYPE_USB) device.connection_type = ConnectionType{false, "Network"};
  device.device_id = info.handle;
  device.product_type = product_type_of(info.product_id);
  // The length is bounded by the array, so an identifier that fills it without a terminating null
  // is not read past its end.
  device.identifier = std::string(info.udid, ::strnlen(info.udid, sizeof(info.udid)));
  return device;
}

// The library's callback fills queue_ and the reader empties it through next_notification(), so
// the queue's mutex is what joins the two threads.
class SystemDeviceListener final : public DeviceListener {
 public:
  static std::expected<std::unique_ptr<DeviceListener>, UsbMuxError> open() {
    // The subscription alone retries in the background forever; asking for the device list first
    // tells whether the service is there at all.
    usbmuxd_device_info_t* list = nullptr;
    const int count = usbmuxd_get_device_list(&list);
    // The library returns a negated errno value, so the sign is turned back for strerror.
    if (count < 0) return std::unexpected(UsbMuxError{std::string("usbmuxd is not reachable: ") + std::strerror(-count)});
    usbmuxd_device_list_free(&list);
    // The constructor is private, which rules out make_unique. The object must be on the heap
    // before subscribing, because its address is given to the callback and may not change.
    auto listener = std::unique_ptr<SystemDeviceListener>(new SystemDeviceListener());
    const int rc = usbmuxd_events_subscribe(&listener->context_, &SystemDeviceListener::on_event, listener.get());
    if (rc != 0) return std::unexpected(UsbMuxError{std::string("usbmuxd subscription failed: ") + std::strerror(-rc)});
    return listener;
  }
  ~SystemDeviceListener() override {
    // This body runs before queue_ is destroyed, so the subscription ends while the callback's
    // target still exists.
    if (context_) usbmuxd_events_unsubscribe(context_);
  }
  std::optional<DeviceNotification> next_notification() override { return queue_.pop_within(kListenPoll); }

 private:
  SystemDeviceListener() = default;
  // Static to fit the C callback type; the listener comes back through user_data. Removal and
  // pairing pass on only the handle, so readers match them to an earlier attach by id.
  static void on_event(const usbmuxd_event_t* event, void* user_data) {
    auto* self = static_cast<SystemDeviceListener*>(user_data);
    switch (event->event) {
      case UE_DEVICE_ADD: self->queue_.push({DeviceNotification::Attached{device_of(event->device)}}); break;
      case UE_DEVICE_REMOVE: self->queue_.push({DeviceNotification::Detached{event->device.handle}}); break;
      case UE_DEVICE_PAIRED: self->queue_.push({DeviceNotification::Paired{event->device.handle}}); break;
      default: break;
    }
  }

  usbmuxd_subscription_context_t context_ = nullptr;
  NotificationQueue queue_;
};

class ScriptedDeviceListener final : public DeviceListener {
 public:
  explicit ScriptedDeviceListener(std::shared_ptr<NotificationQueue> queue) : queue_(std::move(queue)) {}
  std::optional<DeviceNotification> next_notification() override { return queue_->pop_within(kListenPoll); }

 private:
  std::shared_ptr<NotificationQueue> queue_;
};

class SystemUsbMux final : public UsbMux {
 public:
  std::expected<int, UsbMuxError> connect(std::uint64_t device_id, std::uint16_t port) override {
    // The library takes 32-bit ids. Without this check the cast would quietly pick another device:
    // 4294967301 would become 5.
    if (device_id > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(UsbMuxError{"device id out of range: " + std::to_string(device_id)});
    }
    const int fd = usbmuxd_connect(static_cast<std::uint32_t>(device_id), port);
    if (fd < 0) return std::unexpected(connect_error(-fd));
    return fd;
  }
  std::expected<std::unique_ptr<DeviceListener>, UsbMuxError> listen() override { return SystemDeviceListener::open(); }
};

}  // namespace

std::shared_ptr<UsbMux> system_usbmux() {
  // Created on the first call, once even if threads race, and then shared by later callers.
  static const auto mux = std::make_shared<SystemUsbMux>();
  return mux;
}

std::string ConnectionType::debug() const { return usb ? "Usb" : fmt::format("Other({:?})", other); }

std::string ProductType::debug() const {
  switch (kind) {
    case Kind::IPhone: return "iPhone";
    case Kind::IPodTouch: return "iPodTouch";
    case Kind::IPad: return "iPad";
    case Kind::Other: break;
  }
  return fmt::format("Unknown({})", code);
}

std::string AttachedDevice::debug() const {
  // Doubled braces print as single ones, and {:?} puts the identifier in quotes and escapes it.
  return fmt::format("AttachedDevice {{ connection_type: {}, device_id: {}, location_id: {}, product_type: {}, identifier: {:?} }}",
                     connection_type.debug(), device_id, location_id, product_type.debug(), identifier);
}

std::string DeviceNotification::debug() const {
  if (const auto* a = std::get_if<Attached>(&value)) return fmt::format("Attached({})", a->device.debug());
  if (const auto* d = std::get_if<Detached>(&value)) return fmt::format("Detached({})", d->device_id);
  // Relies on Paired being the one alternative left; a new alternative without its own branch
  // above would make std::get throw.
  return fmt::format("Paired({})", std::get<Paired>(value).device_id);
}

// Closes only the ends kept here; the ends handed out belong to the callers.
RecordingUsbMux::~RecordingUsbMux() {
  for (int fd : device_ends_) ::close(fd);
}

std::expected<int, UsbMuxError> RecordingUsbMux::connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // The failure may come from socket() or from connect(), and only in the second case is there a
    // descriptor to close.
    if (fd >= 0) ::close(fd);
    return std::unexpected(UsbMuxError{"refused"});
  }
  return fd;
}

std::expected<int, UsbMuxError> RecordingUsbMux::connect(std::uint64_t device_id, std::uint16_t port) {
  {
    // Every call is recorded, whatever its outcome. The lock is dropped before the responder runs,
    // so a responder may call back into this object.
    std::lock_guard lock(mutex_);
    calls_.push_back({device_id, port});
  }
  // A responder replaces all that follows: attached devices and refusal counts are not consulted.
  if (responder_) return responder_(device_id, port);
  {
    const auto devices = script();
    // Checked before the refusals, so a connect to an absent device does not use one up.
    std::lock_guard lock(devices->mutex);
    if (!devices->attached.contains(device_id)) return std::unexpected(connect_error(ENODEV));
  }
  {
    std::lock_guard lock(mutex_);
    // A count of 2 goes to 1 and then 0 over two refused connects, and the third gets through.
    if (auto it = refusals_.find(device_id); it != refusals_.end() && it->second > 0) {
      --it->second;
      return std::unexpected(connect_error(ECONNREFUSED));
    }
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(UsbMuxError{std::string("socketpair: ") + std::strerror(errno)});
  }
  std::lock_guard lock(mutex_);
  device_ends_.push_back(pair[1]);
  return pair[0];
}

std::expected<std::unique_ptr<DeviceListener>, UsbMuxError> RecordingUsbMux::listen() {
  {
    std::lock_guard lock(mutex_);
    // Returns before the counter, so listeners_opened_ counts only listeners that were granted.
    if (listen_refusal_) return std::unexpected(UsbMuxError{*listen_refusal_});
    ++listeners_opened_;
  }
  auto queue = std::make_shared<NotificationQueue>();
  const auto devices = script();
  std::lock_guard lock(devices->mutex);
  // Devices are replayed in order of id, not of attachment. Holding the script's lock until the
  // queue is registered means an attach on another thread is neither missed nor told twice.
  for (const auto& [id, device] : devices->attached) queue->push({DeviceNotification::Attached{device}});
  devices->listeners.push_back(queue);
  return std::make_unique<ScriptedDeviceListener>(queue);
}

std::shared_ptr<RecordingUsbMux::Script> RecordingUsbMux::script() {
  std::lock_guard lock(mutex_);
  // Created on first use. Callers get their own strong reference and take the script's mutex only
  // after mutex_ is released here.
  if (!script_) script_ = std::make_shared<Script>();
  return script_;
}

void RecordingUsbMux::attach(AttachedDevice device) {
  const auto devices = script();
  std::lock_guard lock(devices->mutex);
  // Converted before it is stored, so a later listener's replay shows the same record as this
  // broadcast. Attaching a known id replaces the record and is told again.
  const auto conveyed = as_conveyed(std::move(device));
  devices->attached[conveyed.device_id] = conveyed;
  devices->broadcast_locked({DeviceNotification::Attached{conveyed}});
}

void RecordingUsbMux::detach(std::uint64_t device_id) {
  const auto devices = script();
  std::lock_guard lock(devices->mutex);
  if (devices->attached.erase(device_id) == 0) return;
  devices->broadcast_locked({DeviceNotification::Detached{device_id}});
}

void RecordingUsbMux::pair(std::uint64_t device_id) {
  const auto devices = script();
  std::lock_guard lock(devices->mutex);
  if (!devices->attached.contains(device_id)) return;
  devices->broadcast_locked({DeviceNotification::Paired{device_id}});
}

void RecordingUsbMux::refuse_connects(std::uint64_t device_id, int count) {
  std::lock_guard lock(mutex_);
  // Overwrites any count still left; zero or less refuses nothing.
  refusals_[device_id] = count;
}

void RecordingUsbMux::refuse_listen(std::string message) {
  std::lock_guard lock(mutex_);
  listen_refusal_ = std::move(message);
}

std::size_t RecordingUsbMux::pending_notifications() const {
  std::shared_ptr<Script> devices;
  {
    std::lock_guard lock(mutex_);
    // Reads the pointer directly, since script() is not const and would create a script; with none
    // yet, nothing is pending.
    devices = script_;
  }
  if (!devices) return 0;
  std::lock_guard lock(devices->mutex);
  std::size_t pending = 0;
  for (const auto& weak : devices->listeners) {
    // Counted per listener: one attach told to two open listeners adds 2 until they read it.
    if (auto queue = weak.lock()) pending += queue->size();
  }
  return pending;
}

int RecordingUsbMux::listeners_opened() const {
  std::lock_guard lock(mutex_);
  return listeners_opened_;
}

std::vector<RecordingUsbMux::Call> RecordingUsbMux::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<int> RecordingUsbMux::device_ends() const {
  std::lock_guard lock(mutex_);
  return device_ends_;
}

}  // namespace platform::usbmux

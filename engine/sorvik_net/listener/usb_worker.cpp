/*
 * A worker thread turns attach notifications into open streams and passes them to its owner
 * through a bounded channel. Each pass takes at most one command and one notification, then, if
 * the retry timer has fired, tries the pending devices again. Both paths go through
 * `try_usb_connect` and `settle`, which sends an opened stream to the owner or files the failed
 * device for the next retry. The owner's side shares only the two channels and the stop flag with
 * the thread, so the pending table needs no lock.
 */
#include "sorvik_net/listener/usb_worker.h"

#include <fmt/core.h>

#include <thread>
#include <unordered_map>

#include "sorvik_net/listener/usb_listener.h"
#include "sorvik_net/listener/worker_support.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::listener {

namespace log = sorvik_utils::log;
using platform::usbmux::AttachedDevice;
using platform::usbmux::DeviceNotification;

namespace {

constexpr std::string_view kUsbWorkerTarget = "sorvik_net::listener::usb";
constexpr std::string_view kUsbWorkerThreadName = "USB Negotiator Worker";

// Everything the worker thread owns. `create` fills the members by position, so a change in their
// order has to be matched there.
struct NegotiatorThread {
  std::shared_ptr<platform::usbmux::UsbMux> mux;
  // Declared before the channel ends because members are destroyed in reverse order: the owner's
  // channels disconnect first, and only then does this destructor join the listener thread.
  UsbListener listener;
  sorvik_utils::channel::Sender<UsbWorkerEvent> events;
  sorvik_utils::channel::Receiver<UsbWorkerCommand> commands;
  std::shared_ptr<std::atomic<bool>> stop;
  UsbWorkerOptions options;
  // Devices waiting for a retry, keyed by device id, with one record per id.
  std::unordered_map<std::uint64_t, AttachedDevice> pending;

  std::expected<AcceptedPeer, UsbWorkerError> try_usb_connect(AttachedDevice device) {
    log::trace(kUsbWorkerTarget, "Trying USB device: ID: {}, Type: {}, Identifier: {}...", device.device_id, device.product_type.debug(),
               device.identifier);
    auto fd = mux->connect(device.device_id, kUsbDevicePort);
    if (!fd) {
      log::trace(kUsbWorkerTarget, "Failed to connect to iPad over USB: {}, queueing for retry", fd.error().message);
      // The device travels back inside the error, since `settle` takes it from there to queue the
      // retry and dereferences it unchecked.
      return std::unexpected(UsbWorkerError{UsbWorkerError::Kind::ConnectionFailed, std::move(device)});
    }
    log::info(kUsbWorkerTarget, "Connected to iPad over USB! {}", device.debug());
    AcceptedPeer peer;
    // The peer owns the descriptor from here on, so a peer that is never delivered still closes
    // its stream when it is destroyed.
    peer.socket.value = SocketType::Usb{OwnedFd(*fd)};
    peer.our_role = session::Role::Server;
    peer.connectivity_source = ConnectivitySource::ListenerUSB;
    peer.peer_identifier = PeerIdentifier::device_id(device.device_id);
    return peer;
  }

  // One command, if one is queued.
  void take_command() {
    auto command = commands.try_recv();
    // The command's value is not looked at because `ResetDevices` is the only one; a second
    // command would need a branch here.
    if (command) {
      log::info(kUsbWorkerTarget, "Draining USB devices.");
      pending.clear();
    } else if (command.error() == sorvik_utils::channel::TryRecvError::Disconnected) {
      log::error(kUsbWorkerTarget, "Error while attempting to receive command from owner thread: Disconnected");
    }
  }

  void settle(std::expected<AcceptedPeer, UsbWorkerError> outcome) {
    if (!outcome) {
      auto device = std::move(*outcome.error().device);
      const auto id = device.device_id;
      // A newer failure replaces the older record: if id 6 fails as "first" and, attached again,
      // fails as "second", one entry remains and the next retry uses "second".
      pending.insert_or_assign(id, std::move(device));
      return;
    }
    // While the owner's queue is full, commands are still taken, so `reset_devices` does not wait
    // on an owner that waits on this thread.
    const auto sent = internal::hand_over(events, UsbWorkerEvent{std::move(*outcome)}, *stop, [this] { take_command(); });
    if (sent == internal::HandOver::Disconnected) {
      log::error(kUsbWorkerTarget, "Error while attempting to send new usb connected client msg to thread owner: sending on a disconnected channel");
    }
  }

  void run() {
    log::info(kUsbWorkerTarget, "Starting thread: {}", internal::quoted_thread_name());
    auto retry = sorvik_utils::channel::tick(options.retry_period);
    while (true) {
      log::trace(kUsbWorkerTarget, "Listener: Checking USB");
      take_command();
      if (auto notification = listener.try_next_event()) {
        if (auto* attached = std::get_if<DeviceNotification::Attached>(&notification->value)) {
          log::info(kUsbWorkerTarget, "USB attached, negotiating device: {}", attached->device.debug());
          settle(try_usb_connect(std::move(attached->device)));
        } else if (auto* detached = std::get_if<DeviceNotification::Detached>(&notification->value)) {
          log::info(kUsbWorkerTarget, "USB Detached, removing from devices list.");
          // Erasing an id that is not pending does nothing, and a stream already handed to the
          // owner is not touched.
          pending.erase(detached->device_id);
        } else {
          log::info(kUsbWorkerTarget, "USB event: {}", notification->debug());
        }
      } else {
        log::trace(kUsbWorkerTarget, "No USB event at this time");
      }
      // The timer is only polled, so a retry waits for the next pass: with passes about every 100
      // ms, one due at 250 ms runs at about 300 ms.
      if (retry.try_recv()) {
        // The table is emptied into a local first, because `settle` can insert into `pending` or
        // clear it through a command, which would invalidate an iteration over it.
        auto due = std::exchange(pending, {});
        for (auto& [id, device] : due) {
          // Checked before each device, so a stop waits for the connect under way but not for the
          // rest of the batch.
          if (stop->load()) break;
          settle(try_usb_connect(std::move(device)));
        }
      }
      if (stop->load()) break;
      // One notification per pass means a burst is spread out: at the default 100 ms, the fifth of
      // five queued ones is taken at least 400 ms after the first.
      std::this_thread::sleep_for(options.pass_pause);
    }
    retry = {};
    pending.clear();
    log::info(kUsbWorkerTarget, "Exiting thread: {}", internal::quoted_thread_name());
  }
};

}  // namespace

std::string UsbWorkerError::to_string() const {
  if (kind == Kind::ConnectionFailed) return "Connection attempt failed for device: " + (device ? device->debug() : std::string("None"));
  return "Listener failed to intialize.";
}

std::string UsbWorkerError::debug() const {
  if (kind == Kind::ConnectionFailed) return "ConnectionFailed(" + (device ? device->debug() : std::string("None")) + ")";
  return "ListenerInitFailed";
}

// The listener is retried about once a second while usbmuxd is missing: the first failure as it
// is, then one line a minute with the count of those left out.
namespace {
// One limiter serves all calls to `create` in the process: five failures within a minute write one
// line, and a sixth after 61 s writes another that counts 4 dropped.
log::RateLimit listener_failures{std::chrono::minutes(1)};
}  // namespace

std::expected<UsbWorker, UsbWorkerError> UsbWorker::create(std::shared_ptr<platform::usbmux::UsbMux> mux, UsbWorkerOptions options) {
  auto device_listener = mux->listen();
  if (!device_listener) {
    listener_failures.error(kUsbWorkerTarget, "USB connection support failed to start, missing iTunes/Mobile support? Error: {}", device_listener.error().message);
    return std::unexpected(UsbWorkerError{UsbWorkerError::Kind::ListenerInitFailed, std::nullopt});
  }
  // The listener thread runs from here on; what it reads before the worker thread starts waits in
  // its channel.
  UsbListener listener(std::move(*device_listener));
  auto [event_tx, event_rx] = sorvik_utils::channel::bounded<UsbWorkerEvent>(kEventCapacity);
  auto [command_tx, command_rx] = sorvik_utils::channel::bounded<UsbWorkerCommand>(kCommandCapacity);
  UsbWorker worker;
  worker.commands_ = std::move(command_tx);
  worker.events_ = std::move(event_rx);
  // Shared on the heap, so moving the `UsbWorker` leaves the thread looking at the same flag.
  worker.stop_ = std::make_shared<std::atomic<bool>>(false);
  auto body = std::make_shared<NegotiatorThread>(NegotiatorThread{std::move(mux), std::move(listener), std::move(event_tx),
                                                                  std::move(command_rx), worker.stop_, options, {}});
  worker.thread_ = sorvik_utils::thread::spawn_named(kUsbWorkerThreadName, [body]() mutable {
    body->run();
    // Releases the command and event ends, then the listener, whose drop joins its thread.
    body.reset();
  });
  return worker;
}

UsbWorker::~UsbWorker() {
  if (!stop_) return;  // moved from
  log::info(kUsbWorkerTarget, "UsbWorker drop'd. Stopping worker thread.");
  stop_->store(true);
  // The join comes before the members are destroyed, so the worker leaves through the flag while
  // the owner's channel ends are still connected.
  if (thread_.joinable()) (void)thread_.join();
}

std::optional<UsbWorkerEvent> UsbWorker::try_event() {
  auto event = events_.try_recv();
  if (event) return std::move(*event);
  if (event.error() == sorvik_utils::channel::TryRecvError::Disconnected) {
    log::error(kUsbWorkerTarget, "Error trying to receive USB worker event: Disconnected");
  }
  return std::nullopt;
}

// Only queues the request; the table is cleared when the worker takes it, so a connect may still
// happen after this returns.
void UsbWorker::reset_devices() {
  if (!commands_.send(UsbWorkerCommand::ResetDevices)) {
    log::error(kUsbWorkerTarget, "Error attempting to send command to worker thread: SendError {{ .. }}");
  }
}

}  // namespace sorvik_net::listener

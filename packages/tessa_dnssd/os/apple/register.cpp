/*
 * Registers a service with the daemon and leaves a detached thread to serve it. register_service
 * starts the registration and moves its ServiceRef into the thread, which polls the daemon's
 * socket and calls process_result; that runs register_reply, whose answer travels through a
 * bounded channel back to the waiting caller. The returned handle shares a stop flag and a Wake
 * with the thread. Setting the flag and then raising the wake ends the loop, and the thread then
 * withdraws the service.
 */
#include "tessa_dnssd/os/apple/register.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "sorvik_utils/channel.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"
#include "sorvik_utils/utf8.h"
#include "tessa_dnssd/os/apple/txt.h"

namespace tessa_dnssd::os::apple::register_ {
namespace {

namespace log = sorvik_utils::log;
namespace channel = sorvik_utils::channel;

using Reply = std::variant<DNSServiceRegisterReply, RegistrationError>;
using ReplySender = channel::Sender<Reply>;

constexpr std::size_t kReplyCapacity = 4;
// poll reports these conditions without being asked, so they are not among the requested events.
constexpr short kSocketTrouble = POLLERR | POLLHUP | POLLNVAL;  // 0x38

// One registration's reference and the reply sender the daemon's callback writes to. Owned by the
// registration's thread once it runs; dropping it withdraws the service.
struct ServiceRef {
  ServiceRef(std::shared_ptr<dns_sd::Library> library, std::unique_ptr<ReplySender> context)
      : library(std::move(library)), context(std::move(context)) {}
  // A copy would deallocate the same reference a second time.
  ServiceRef(const ServiceRef&) = delete;
  ServiceRef& operator=(const ServiceRef&) = delete;
  ~ServiceRef() {
    log::trace(kLogTarget, "Dropping service");
    if (ref != nullptr) {
      log::trace(kLogTarget, "Deallocating DNSServiceRef");
      // Deallocate before the sender goes: until the reference is gone, a callback may still write
      // through the context pointer.
      library->deallocate(ref);
      ref = nullptr;
    }
    context.reset();
  }

  std::shared_ptr<dns_sd::Library> library;
  // Null until the registration call fills it; null also tells the destructor that there is
  // nothing to withdraw.
  DNSServiceRef ref = nullptr;
  std::unique_ptr<ReplySender> context;
};

// A NUL inside the text would end it early once passed as a C string: "ab\0cd" would be registered
// as "ab". Such text gives nullopt, which the caller turns into InvalidString.
std::optional<std::string> c_string(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::string> utf8_text(const char* text) {
  // A string_view must not be built from a null pointer, so null is read as empty text.
  std::string_view view = text == nullptr ? std::string_view() : std::string_view(text);
  if (!sorvik_utils::utf8::is_valid(view)) return std::nullopt;
  return std::string(view);
}

// An event descriptor the handle's drop writes to, so that the thread sleeps in poll until the
// daemon answers or the drop comes instead of waking every poll period.
class Wake {
 public:
  // If the descriptor cannot be made, fd_ is -1 and the thread falls back to polling with a
  // timeout. EFD_NONBLOCK keeps a drop from hanging in write.
  Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Wake() {
    if (fd_ >= 0) ::close(fd_);
  }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  int fd() const { return fd_; }
  // Nothing reads the counter back, so the descriptor stays readable after the first raise, and a
  // raise that comes before the thread enters poll is not lost.
  void raise() const {
    const std::uint64_t one = 1;
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

// Runs on the registration's own thread, which owns `service` from here on. Each way out of the
// loop is a break to the common end, so the service is withdrawn whether the handle was dropped or
// the socket failed.
void run_thread_with_poll(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Wake> wake,
                          std::unique_ptr<ServiceRef> service, int fd, std::chrono::milliseconds poll_interval) {
  // Without the event descriptor the stop flag is looked at every poll period.
  const int timeout_ms = wake->fd() >= 0 ? -1 : static_cast<int>(poll_interval.count());
  for (;;) {
    // Checked before each wait. The handle sets the flag before raising the wake, so a round
    // caused by the wake finds it set; the wake is never drained, and without this exit the loop
    // would spin.
    if (stop->load()) {
      log::trace(kLogTarget, "Shutdown requested, exiting DNS-SD processing thread");
      break;
    }
    pollfd entries[2] = {{fd, POLLIN, 0}, {wake->fd(), POLLIN, 0}};
    pollfd& entry = entries[0];
    // Without an event descriptor just the first entry is passed, and the timeout brings the
    // thread back to the flag.
    const int ready = ::poll(entries, wake->fd() >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
      const int error = errno;
      // A signal cut the wait short; go round again and look at the flag first.
      if (error == EINTR) continue;
      if (error == EBADF) {
        log::trace(kLogTarget, "DNS-SD socket closed, exiting thread");
      } else {
        log::error(kLogTarget, "poll() error: {}, exiting thread", error);
      }
      break;
    }
    // process_result blocks when no answer is pending, so it must not be called when the daemon's
    // socket itself reported nothing.
    if (ready == 0 || entry.revents == 0) continue;  // the period passed, or the drop woke the thread
    // Input comes before trouble: with POLLIN and POLLHUP both set (0x11), the pending answer is
    // processed first and the hangup is met in a later round.
    if (entry.revents & POLLIN) {
      log::trace(kLogTarget, "Processing DNS-SD result...");
      const DNSServiceErrorType result = service->library->process_result(service->ref);
      if (result == kDNSServiceErr_NoError) continue;
      if (result == dns_sd::kServiceNotRunning) {
        log::trace(kLogTarget, "DNS-SD service stopped, exiting thread");
      } else {
        log::error(kLogTarget, "Error processing DNS-SD result: {}, exiting thread", result);
      }
      break;
    }
    if (entry.revents & kSocketTrouble) {
      log::trace(kLogTarget, "DNS-SD socket error/hangup (revents: {}), exiting thread", entry.revents);
      break;
    }
  }
  log::trace(kLogTarget, "DNS-SD processing thread exited");
  stop.reset();
  // Withdraws the registration on this thread, then frees the reply sender. The handle has its own
  // share of the stop flag, so dropping it after this point still writes to live memory.
  service.reset();
}

std::string_view wait_failure_kind(channel::RecvTimeoutError error) {
  return error == channel::RecvTimeoutError::Timeout ? "Timeout" : "Disconnected";
}

}  // namespace

// Called from within process_result on the registration's thread. `context` is the sender owned by
// ServiceRef, which stays alive until the reference has been deallocated.
void register_reply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name, const char* regtype,
                    const char* domain, void* context) {
  log::info(kLogTarget, "Got reply");
  if (context == nullptr) return;
  log::trace(kLogTarget, "Registration replied");
  const auto& sender = *static_cast<ReplySender*>(context);

  auto name_text = utf8_text(name);
  auto regtype_text = utf8_text(regtype);
  auto domain_text = utf8_text(domain);
  Reply reply;
  bool sent_info = false;
  // The texts are judged before the error code, so an answer with invalid UTF-8 is reported as
  // InternalInvalidString even when it also carries an error.
  if (!name_text || !regtype_text || !domain_text) {
    auto failure = RegistrationError::internal_invalid_string();
    log::error(kLogTarget, "Error in reply: {}", failure.debug());
    reply = failure;
  } else if (error != kDNSServiceErr_NoError) {
    log::error(kLogTarget, "Error in reply: {}", error);
    reply = RegistrationError::service_error(error);
  } else {
    // The struct's order is regtype, name, domain, while the callback receives the name first.
    reply = DNSServiceRegisterReply{std::move(*regtype_text), std::move(*name_text), std::move(*domain_text)};
    sent_info = true;
  }
  // Blocks while the waiting caller has not taken earlier replies; once it has returned, the
  // receiver is gone and later answers (a rename after a conflict, a late error) are dropped.
  if (!sender.send(std::move(reply))) return;
  if (sent_info) log::info(kLogTarget, "Reply info sent");
}

std::expected<RegisteredDnsService, RegistrationError> register_service(const DNSServiceBuilder& builder,
                                                                        const RegisterOptions& options) {
  // Left unset, the name is passed as null and the dns_sd library picks its default name.
  std::optional<std::string> name;
  if (builder.name()) {
    name = c_string(*builder.name());
    if (!name) return std::unexpected(RegistrationError::invalid_string());
  }
  auto regtype = c_string(builder.service_type());
  if (!regtype) return std::unexpected(RegistrationError::invalid_string());

  // Must live until the registration call below has returned, since txt_bytes points into it.
  // Without map or raw entries it stays empty, giving length 0 and a null pointer.
  std::optional<txt::TXTRecord> txt;
  if (builder.txt_record() || !builder.raw_entries().empty())
    txt.emplace(txt::TXTRecord::with_raw(builder.txt_record().value_or(tessa_dnssd::register_::TxtMap{}),
                                         builder.raw_entries()));
  const std::uint16_t txt_len = txt ? txt->raw_bytes_len() : 0;
  const void* txt_bytes = txt ? txt->raw_bytes_ptr() : nullptr;

  auto [reply_tx, reply_rx] = channel::bounded<Reply>(kReplyCapacity);
  auto library = options.library ? options.library : dns_sd::system_library();
  // The sender goes to the heap before registering so that the address given as callback context
  // stays the same when ownership moves to the thread.
  auto service = std::make_unique<ServiceRef>(library, std::make_unique<ReplySender>(std::move(reply_tx)));

  // htons puts the port in network order: on a little-endian machine 44555 (0xAE0B) is passed as
  // 0x0BAE.
  const DNSServiceErrorType result = library->register_service(
      &service->ref, 0, builder.interface_index(), name ? name->c_str() : nullptr, regtype->c_str(), nullptr, nullptr, htons(builder.port()),
      txt_len, txt_bytes, &register_reply, service->context.get());
  if (result != kDNSServiceErr_NoError) {
    service->ref = nullptr;  // not filled on failure: nothing to withdraw
    return std::unexpected(RegistrationError::service_error(result));
  }

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto wake = std::make_shared<Wake>();
  // Read before the closure below takes `service`, which is null here afterwards. From then on
  // only the thread uses the reference, keeping to one thread at a time.
  const int fd = library->sock_fd(service->ref);
  try {
    sorvik_utils::thread::spawn_named(
        "tessa-dnssd: register",
        [stop, wake, service = std::move(service), fd, interval = options.poll_interval]() mutable {
          run_thread_with_poll(std::move(stop), std::move(wake), std::move(service), fd, interval);
        });  // detached: the handle's stop flag ends it
  } catch (const std::system_error& e) {
    // The closure that held `service` is gone with the thread that never started: withdrawn.
    log::error(kLogTarget, "Failed to start DNS-SD processing thread: {}", e.what());
    return std::unexpected(RegistrationError::service_error(kDNSServiceErr_Unknown));
  }
  // Made before waiting so that both error returns below destroy it, which stops the thread and
  // withdraws the registration.
  RegisteredDnsService handle(stop, [wake] { wake->raise(); });

  auto reply = reply_rx.recv_timeout(options.reply_wait);
  if (!reply) {
    log::error(kLogTarget, "Error waiting for callback: {}", wait_failure_kind(reply.error()));
    return std::unexpected(RegistrationError::service_error(0));  // dropping `handle` signals the thread
  }
  if (auto* failure = std::get_if<RegistrationError>(&*reply)) return std::unexpected(*failure);
  return handle;
}

}  // namespace tessa_dnssd::os::apple::register_

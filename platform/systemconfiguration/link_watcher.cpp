/*
 * Answers link-state reads and change notifications from the routing netlink. A read turns the key
 * into an interface name, requests that link and reports its carrier flag. A watcher adds a second
 * socket that joins the link group; run() polls it together with an event descriptor, and each
 * announcement passes through on_message and on_link to the caller's callback on the run thread.
 * Reads may come from other threads at the same time, so requests and patterns each have a lock.
 */
#include "platform/systemconfiguration/link_watcher.h"

#include <linux/if.h>
#include <linux/rtnetlink.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/systemconfiguration/internal/key_patterns.h"
#include "platform/systemconfiguration/internal/link_key.h"

namespace platform::systemconfiguration {

std::string link_state_key(std::string_view interface_name) {
  // For "eth0" this gives "State:/Network/Interface/eth0/Link", the form link_name_of() takes
  // apart again.
  return std::string(internal::kLinkKeyPrefix) + std::string(interface_name) + std::string(internal::kLinkKeySuffix);
}

namespace {

struct SocketDeleter {
  void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
using Socket = std::unique_ptr<nl_sock, SocketDeleter>;

Socket connected_socket() {
  Socket socket(nl_socket_alloc());
  if (!socket || nl_connect(socket.get(), NETLINK_ROUTE) < 0) return nullptr;
  return socket;
}

// Reads by request: one RTM_GETLINK per read, on a socket of its own.
class LinkReader {
 public:
  explicit LinkReader(Socket requests) : requests_(std::move(requests)) {}

  std::optional<LinkValue> read(std::string_view key) {
    const auto name = internal::link_name_of(key);
    if (!name) return std::nullopt;
    // One request and its answer at a time: two threads sharing the socket could otherwise take
    // each other's answers.
    std::lock_guard hold(lock_);
    rtnl_link* link = nullptr;
    if (rtnl_link_get_kernel(requests_.get(), 0, name->c_str(), &link) < 0 || !link) return std::nullopt;
    const bool lowerUp = (rtnl_link_get_flags(link) & IFF_LOWER_UP) != 0;
    // The lookup hands over a reference that must be dropped here, after the flags have been read
    // from it.
    rtnl_link_put(link);
    return LinkValue{lowerUp};
  }

 private:
  std::mutex lock_;
  Socket requests_;
};

class NetlinkLinkStore final : public LinkStore {
 public:
  explicit NetlinkLinkStore(Socket requests) : reader_(std::move(requests)) {}
  std::optional<LinkValue> copy_value(std::string_view key) override { return reader_.read(key); }

 private:
  LinkReader reader_;
};

// Announcements and requests use separate sockets, so a copy_value() made inside the callback
// waits for its own answer without meeting queued announcements.
class NetlinkLinkWatcher final : public LinkWatcher {
 public:
  NetlinkLinkWatcher(Socket requests, Socket events, int stopFd)
      : reader_(std::move(requests)), events_(std::move(events)), stopFd_(stopFd) {
    // Announcements do not answer a request of this socket, so their sequence numbers would fail
    // libnl's usual check.
    nl_socket_disable_seq_check(events_.get());
    // The socket keeps this raw pointer, so the watcher must stay at one address for as long as
    // the socket lives.
    nl_socket_modify_cb(events_.get(), NL_CB_VALID, NL_CB_CUSTOM, &NetlinkLinkWatcher::on_message, this);
  }
  // run() polls this descriptor, so it must have returned before the watcher is destroyed.
  ~NetlinkLinkWatcher() override { ::close(stopFd_); }

  std::optional<LinkValue> copy_value(std::string_view key) override { return reader_.read(key); }

  bool set_notification_patterns(const std::vector<std::string>& patterns) override {
    auto compiled = internal::KeyPatterns::compile(patterns);
    if (!compiled) return false;
    std::lock_guard hold(patternsLock_);
    patterns_ = std::move(*compiled);
    return true;
  }

  void run(const ChangedKeys& changed) override {
    // Points at the caller's function, which is valid only while run() lasts; hence the reset at
    // the end.
    changed_ = &changed;
    const int fd = nl_socket_get_fd(events_.get());
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Tested before the socket, so a stop wins over waiting announcements. The descriptor is not
      // read, so it stays readable, and a stop() made before run() ends it at once.
      if (fds[1].revents) break;
      if (fds[0].revents & POLLIN) nl_recvmsgs_default(events_.get());  // a lost batch is not replayed
    }
    changed_ = nullptr;
  }

  void stop() override {
    const std::uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) < 0) {
      // An eventfd write fails only on overflow, which these writes cannot reach.
    }
  }

 private:
  static int on_message(nl_msg* message, void* arg) {
    auto* self = static_cast<NetlinkLinkWatcher*>(arg);
    const int type = nlmsg_hdr(message)->nlmsg_type;
    if (type != RTM_NEWLINK && type != RTM_DELLINK) return NL_OK;
    nl_msg_parse(message, &NetlinkLinkWatcher::on_link, self);
    return NL_OK;
  }

  // Appearance, change and removal all arrive here and yield just the key; the callback learns
  // which it was by reading the value.
  static void on_link(nl_object* object, void* arg) {
    auto* self = static_cast<NetlinkLinkWatcher*>(arg);
    const char* name = rtnl_link_get_name(reinterpret_cast<rtnl_link*>(object));
    if (!name || !self->changed_) return;
    std::vector<std::string> keys{link_state_key(name)};
    if (!self->matches(keys.front())) return;
    (*self->changed_)(*self, keys);
  }

  // The lock is released before the callback starts, so the callback may register new patterns.
  bool matches(const std::string& key) {
    std::lock_guard hold(patternsLock_);
    return patterns_.matches(key);
  }

  LinkReader reader_;
  Socket events_;
  int stopFd_;
  const ChangedKeys* changed_ = nullptr;  // the run thread's only
  std::mutex patternsLock_;
  internal::KeyPatterns patterns_;
};

}  // namespace

LinkStores netlink_link_stores() {
  LinkStores stores;
  stores.open_store = [](const std::string&) -> std::shared_ptr<LinkStore> {
    auto requests = connected_socket();
    if (!requests) return nullptr;
    return std::make_shared<NetlinkLinkStore>(std::move(requests));
  };
  stores.open_watcher = [](const std::string&) -> std::shared_ptr<LinkWatcher> {
    auto requests = connected_socket();
    Socket events(nl_socket_alloc());
    if (!requests || !events || nl_connect(events.get(), NETLINK_ROUTE) < 0 ||
        nl_socket_add_memberships(events.get(), RTNLGRP_LINK, 0) < 0) {
      return nullptr;
    }
    // If a wake-up leaves nothing to read, the receive returns instead of blocking where stop()
    // could not reach it.
    nl_socket_set_nonblocking(events.get());
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) return nullptr;
    return std::make_shared<NetlinkLinkWatcher>(std::move(requests), std::move(events), stopFd);
  };
  return stores;
}

}  // namespace platform::systemconfiguration

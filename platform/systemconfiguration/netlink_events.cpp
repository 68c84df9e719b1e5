/*
 * Turns kernel announcements about links and IPv4 addresses into events for one handler. open()
 * prepares the socket, joins the groups and starts a thread that polls the socket and a stop
 * descriptor; each message goes through on_message to report_object, which builds the event and
 * calls the handler on that thread. The state lives on the heap and is shared by raw pointer with
 * the thread and the socket callback, so it must outlive both. The destructor therefore signals,
 * joins, and only then lets the state go.
 */
#include "platform/systemconfiguration/netlink_events.h"

#include <linux/rtnetlink.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "sorvik_utils/thread.h"

namespace platform::systemconfiguration {

struct NetlinkEvents::State {
  nl_sock* socket = nullptr;
  int stopFd = -1;
  Handler handler;
  int messageType = 0;  // of the message being parsed
  std::thread reader;

  // Also cleans up after an open() that failed halfway, which is why both members start with
  // values meaning nothing is held.
  ~State() {
    if (socket) nl_socket_free(socket);
    if (stopFd >= 0) ::close(stopFd);
  }
};

namespace {

void report_object(nl_object* object, void* arg) {
  auto* state = static_cast<NetlinkEvents::State*>(arg);
  const std::string_view type = nl_object_get_type(object);
  if (type == "route/link") {
    auto* link = reinterpret_cast<rtnl_link*>(object);
    LinkEvent event;
    event.removed = state->messageType == RTM_DELLINK;
    event.index = rtnl_link_get_ifindex(link);
    if (const char* name = rtnl_link_get_name(link)) event.name = name;
    event.flags = rtnl_link_get_flags(link);
    state->handler(event);
  } else if (type == "route/addr") {
    auto* address = reinterpret_cast<rtnl_addr*>(object);
    nl_addr* local = rtnl_addr_get_local(address);
    // Other families and missing local addresses are dropped; the four-byte copy below relies on
    // this length check.
    if (rtnl_addr_get_family(address) != AF_INET || !local || nl_addr_get_len(local) != 4) return;
    AddressEvent event;
    event.removed = state->messageType == RTM_DELADDR;
    event.index = rtnl_addr_get_ifindex(address);
    if (const char* label = rtnl_addr_get_label(address)) event.interface = label;
    std::memcpy(event.address.bytes.data(), nl_addr_get_binary_addr(local), 4);
    event.prefix = static_cast<std::uint8_t>(rtnl_addr_get_prefixlen(address));
    state->handler(event);
  }
}

int on_message(nl_msg* message, void* arg) {
  auto* state = static_cast<NetlinkEvents::State*>(arg);
  // The parsed object does not say whether it was added or deleted, so the message type is kept
  // for report_object, which runs before nl_msg_parse returns.
  state->messageType = nlmsg_hdr(message)->nlmsg_type;
  nl_msg_parse(message, &report_object, state);
  return NL_OK;
}

void read_events(NetlinkEvents::State* state) {
  const int fd = nl_socket_get_fd(state->socket);
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {state->stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so a stop ends the thread even while announcements are still
    // waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int result = nl_recvmsgs_default(state->socket);
    if (result == -NLE_NOMEM) state->handler(EventsLost{});  // ENOBUFS: the kernel dropped some
  }
}

}  // namespace

NetlinkEvents::NetlinkEvents(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<NetlinkEvents>, std::string> NetlinkEvents::open(std::string threadName,
                                                                               Handler handler) {
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->socket = nl_socket_alloc();
  if (!state->socket) return std::unexpected(std::string("cannot allocate a netlink socket"));
  // Announcements are not replies to requests, so their sequence numbers would fail the usual
  // check.
  nl_socket_disable_seq_check(state->socket);
  nl_socket_modify_cb(state->socket, NL_CB_VALID, NL_CB_CUSTOM, &on_message, state.get());
  if (const int error = nl_connect(state->socket, NETLINK_ROUTE); error < 0) {
    return std::unexpected(std::string("cannot open the routing netlink: ") + nl_geterror(error));
  }
  // Joined before the thread starts: changes made in between wait in the socket's buffer until the
  // first poll. The zero ends the list of groups.
  if (const int error = nl_socket_add_memberships(state->socket, RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, 0); error < 0) {
    return std::unexpected(std::string("cannot subscribe to link and address changes: ") + nl_geterror(error));
  }
  nl_socket_set_nonblocking(state->socket);
  state->stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (state->stopFd < 0) return std::unexpected(std::string("cannot make an event descriptor: ") + std::strerror(errno));
  // The owning pointer is moved into the result below, but the state itself stays put, so this
  // pointer remains good for the thread.
  State* raw = state.get();
  raw->reader = std::thread([raw, name = std::move(threadName)] {
    sorvik_utils::thread::set_current_name(name);
    read_events(raw);
  });
  return std::unique_ptr<NetlinkEvents>(new NetlinkEvents(std::move(state)));
}

NetlinkEvents::~NetlinkEvents() {
  const std::uint64_t one = 1;
  if (::write(state_->stopFd, &one, sizeof one) < 0) {
    // An eventfd write fails only on overflow, which one write cannot reach.
  }
  // The members are destroyed after this body, so joining here keeps the socket and descriptor
  // open until the reader has finished with them.
  if (state_->reader.joinable()) state_->reader.join();
}

}  // namespace platform::systemconfiguration

// Test helper: a USB multiplexer daemon of the test's own on a Unix socket, speaking the daemon's
// framing (a 16-byte little-endian header of length, version 1, message 8 and tag, then an XML
// property list) to whoever connects: "ListDevices", "Listen" (the result, the devices attached,
// then each attach, detach and pairing as the test makes them) and "Connect" (the result, then the
// socket is the stream to the device's port, handed to the test). USBMUXD_SOCKET_ADDRESS names it
// to the library while it lives.
#pragma once

#include <plist/plist.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::usbmux::testing {

// attachedMessage copies these values into the property list as they stand. The id is also the key
// in attached_, so attaching the same id again replaces the earlier record.
struct StandInDevice {
  std::uint32_t id = 0;
  std::string connectionType = "USB";
  std::uint32_t locationId = 0;
  std::uint16_t productId = 0;
  std::string serial;
};

// One background thread accepts clients and answers them, while the test's thread changes devices
// and reads records; lock_ guards the maps and vectors both sides use. A client's descriptor sits
// in clients_ until a successful Connect moves it to deviceEnds_, so it has one owner at a time.
class UsbmuxdStandIn {
 public:
  UsbmuxdStandIn() {
    // The process id keeps test processes running side by side apart. A socket file left at this
    // path would make bind fail, so it is removed first.
    path_ = std::filesystem::temp_directory_path() / ("usbmuxd-stand-in-" + std::to_string(::getpid()));
    std::filesystem::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the copied path stays null-terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      // Without a thread, serving() reports false, and the environment variable is left untouched.
      return;
    }
    ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + path_.string()).c_str(), 1);
    // Started last, when the socket already listens and the variable is set.
    thread_ = std::thread([this] { serve(); });
  }
  ~UsbmuxdStandIn() {
    // An eventfd takes an 8-byte integer; a nonzero value makes it readable, which wakes the poll
    // in serve(). The join must come before the closes below, so the thread never works on a
    // closed descriptor.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
    for (const auto& [fd, kind] : clients_) ::close(fd);
    for (int fd : deviceEnds_) ::close(fd);
    ::close(listener_);
    ::close(stop_);
    std::filesystem::remove(path_);
  }
  bool serving() const { return thread_.joinable(); }

  void attach(const StandInDevice& device) {
    std::lock_guard guard(lock_);
    // Storing and broadcasting under one lock means a client that sends Listen meanwhile hears of
    // the device once: either from the stored list or from the broadcast.
    attached_[device.id] = device;
    broadcastLocked(attachedMessage(device));
  }
  void detach(std::uint32_t id) {
    std::lock_guard guard(lock_);
    // The message goes out whether or not the id was attached.
    attached_.erase(id);
    broadcastLocked(idMessage("Detached", id));
  }
  void pair(std::uint32_t id) {
    std::lock_guard guard(lock_);
    broadcastLocked(idMessage("Paired", id));
  }
  // The next `count` connects to the device are refused, as a device with nothing listening on the
  // port does.
  void refuseConnects(std::uint32_t id, int count) {
    std::lock_guard guard(lock_);
    // Replaces what was left of an earlier count rather than adding to it.
    refusals_[id] = count;
  }
  // The device's ends of the connects answered so far, in order (still owned here).
  std::vector<int> deviceEnds() {
    std::lock_guard guard(lock_);
    return deviceEnds_;
  }
  // Each connect asked: device id and port.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> connects() {
    std::lock_guard guard(lock_);
    return connects_;
  }

 private:
  // The kind only decides who receives broadcasts. serve() polls both kinds, which is also how it
  // notices that a listener hung up.
  enum class Kind { Pending, Listening };

  // The dictionary takes ownership of each node set into it, so freeing the returned message frees
  // the whole tree.
  static plist_t attachedMessage(const StandInDevice& device) {
    plist_t properties = plist_new_dict();
    plist_dict_set_item(properties, "ConnectionType", plist_new_string(device.connectionType.c_str()));
    plist_dict_set_item(properties, "DeviceID", plist_new_uint(device.id));
    plist_dict_set_item(properties, "LocationID", plist_new_uint(device.locationId));
    plist_dict_set_item(properties, "ProductID", plist_new_uint(device.productId));
    plist_dict_set_item(properties, "SerialNumber", plist_new_string(device.serial.c_str()));
    plist_t message = plist_new_dict();
    plist_dict_set_item(message, "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(message, "DeviceID", plist_new_uint(device.id));
    plist_dict_set_item(message, "Properties", properties);
    return message;
  }
  static plist_t idMessage(const char* type, std::uint32_t id) {
    plist_t message = plist_new_dict();
    plist_dict_set_item(message, "MessageType", plist_new_string(type));
    plist_dict_set_item(message, "DeviceID", plist_new_uint(id));
    return message;
  }
  // answer() uses 0 for success, 1 for an unknown command, 2 for a device not attached and 3 for a
  // refused connect.
  static plist_t result(std::uint64_t number) {
    plist_t message = plist_new_dict();
    plist_dict_set_item(message, "MessageType", plist_new_string("Result"));
    plist_dict_set_item(message, "Number", plist_new_uint(number));
    return message;
  }

  // Sends and frees `message`.
  static void send(int fd, plist_t message, std::uint32_t tag) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(message, &xml, &length);
    plist_free(message);
    // The length counts the header itself: 300 bytes of XML give 316.
    const std::uint32_t header[4] = {length + 16u, 1u, 8u, tag};
    std::vector<char> bytes(sizeof header + length);
    std::memcpy(bytes.data(), header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, xml, length);
    plist_to_xml_free(xml);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
      // into an error return instead of a SIGPIPE that would end the test process.
      const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  // The caller holds lock_. send() frees what it is given, so each listener gets a copy and the
  // original is freed once at the end, even with no listeners. Tag 0 is used because these
  // messages answer no request.
  void broadcastLocked(plist_t message) {
    for (const auto& [fd, kind] : clients_) {
      if (kind == Kind::Listening) send(fd, plist_copy(message), 0);
    }
    plist_free(message);
  }

  static bool readAll(int fd, void* into, std::size_t size) {
    auto* at = static_cast<char*>(into);
    while (size > 0) {
      // A stream may deliver fewer bytes than asked for, so this repeats until the size is met; 0
      // means the peer closed.
      const auto n = ::recv(fd, at, size, 0);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  static std::optional<std::string> text(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    // A missing key and a value of another type both give nothing. The node still belongs to the
    // dictionary, but the string fetched from it is a copy that must be freed.
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    free(value);
    return out;
  }
  // Gives 0 when the key is missing or does not hold an unsigned integer.
  static std::uint64_t number(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    std::uint64_t value = 0;
    if (node != nullptr && plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &value);
    return value;
  }

  // One request of a pending client; false when the client is done here (gone, or handed on).
  bool answer(int fd) {
    std::uint32_t header[4];
    // Lengths below 16 are rejected because the unsigned subtraction below would wrap: 15 - 16
    // becomes 4294967295.
    if (!readAll(fd, header, sizeof header) || header[0] < 16) return false;
    std::string body(header[0] - 16, '\0');
    if (!readAll(fd, body.data(), body.size())) return false;
    plist_t request = nullptr;
    plist_from_xml(body.data(), static_cast<std::uint32_t>(body.size()), &request);
    if (request == nullptr) return false;
    const std::string type = text(request, "MessageType").value_or("");
    const std::uint32_t tag = header[3];
    bool keep = true;
    // Taken only after the blocking reads, so a slow client does not hold up the test's own calls.
    std::lock_guard guard(lock_);
    if (type == "ListDevices") {
      plist_t list = plist_new_array();
      for (const auto& [id, device] : attached_) plist_array_append_item(list, attachedMessage(device));
      plist_t reply = plist_new_dict();
      plist_dict_set_item(reply, "DeviceList", list);
      send(fd, reply, tag);
    } else if (type == "Listen") {
      // The result must precede the device messages. Marking the client as listening under the
      // same lock leaves no gap in which a change could be missed.
      send(fd, result(0), tag);
      for (const auto& [id, device] : attached_) send(fd, attachedMessage(device), 0);
      clients_[fd] = Kind::Listening;
    } else if (type == "Connect") {
      const auto id = static_cast<std::uint32_t>(number(request, "DeviceID"));
      // The port travels in network byte order inside the integer: on a little-endian host port 22
      // arrives as 5632, and ntohs turns it back into 22.
      const auto port = ntohs(static_cast<std::uint16_t>(number(request, "PortNumber")));
      // Recorded before the outcome is chosen, so failed connects are listed too.
      connects_.emplace_back(id, port);
      if (!attached_.contains(id)) {
        send(fd, result(2), tag);  // no such device
      } else if (refusals_[id] > 0) {
        --refusals_[id];
        send(fd, result(3), tag);  // connection refused
      } else {
        send(fd, result(0), tag);
        // Leaving clients_ stops serve() from polling the descriptor, so later bytes are the
        // stream's and not read as requests. It also keeps serve() from closing it.
        clients_.erase(fd);
        deviceEnds_.push_back(fd);
        keep = false;
      }
    } else {
      send(fd, result(1), tag);  // a command this stand-in does not know
    }
    plist_free(request);
    return keep;
  }

  void serve() {
    while (true) {
      // Rebuilt each round because clients come and go. Slots 0 and 1 are fixed, so clients start
      // at index 2.
      std::vector<pollfd> fds = {{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
      {
        std::lock_guard guard(lock_);
        for (const auto& [fd, kind] : clients_) fds.push_back({fd, POLLIN, 0});
      }
      // A failed poll, such as one interrupted by a signal, is simply tried again.
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard guard(lock_);
        if (client >= 0) clients_[client] = Kind::Pending;
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (!answer(fds[i].fd)) {
          // answer() has released the lock by now; the mutex is not recursive, so it could not be
          // taken here otherwise.
          std::lock_guard guard(lock_);
          // Erasing nothing means the descriptor has moved to deviceEnds_ and must stay open.
          if (clients_.erase(fds[i].fd) > 0) ::close(fds[i].fd);
        }
      }
    }
  }

  std::filesystem::path path_;
  int listener_ = -1;
  int stop_ = ::eventfd(0, EFD_CLOEXEC);
  std::thread thread_;
  std::mutex lock_;
  std::map<int, Kind> clients_;
  std::map<std::uint32_t, StandInDevice> attached_;
  std::map<std::uint32_t, int> refusals_;
  std::vector<int> deviceEnds_;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> connects_;
};

}  // namespace platform::usbmux::testing

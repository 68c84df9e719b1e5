// The end-to-end tests' side of the program's menu hook (app/Orivane/Orivane/menu_test_hook.h):
// a private runtime folder for the program's environment and one command a connection, read to
// the line that ends its answer. The menus open and their items are chosen in the program
// itself, so no key can be lost to a menu that opened late.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

class MenuHook {
 public:
  // `folder` becomes the program's XDG_RUNTIME_DIR, made private to us.
  explicit MenuHook(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    ::chmod(folder_.c_str(), 0700);
  }
  std::vector<std::string> environment() const {
    return {"XDG_RUNTIME_DIR=" + folder_.string(), "TESSARON_DRENNOR_MENU_HOOK=1"};
  }

  // The answer's lines up to the first for which `last` holds (included); empty when the program
  // could not be reached or said nothing within `limit`. A program not listening yet (still
  // starting, or relaunching) is asked again until the limit.
  std::vector<std::string> ask(const std::string& command, const std::function<bool(const std::string&)>& last,
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> lines;
    int fd = -1;
    while ((fd = connectOnce()) < 0) {
      if (std::chrono::steady_clock::now() >= deadline) return lines;
      ::usleep(100'000);
    }
    const std::string text = command + "\n";
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      ::close(fd);
      return lines;
    }
    std::string pending;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      const auto got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(got));
      bool ended = false;
      for (auto end = pending.find('\n'); end != std::string::npos && !ended; end = pending.find('\n')) {
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
        ended = last(lines.back());
      }
      if (ended) break;
    }
    ::close(fd);
    return lines;
  }
  // The one-line answer of `command`, or empty.
  std::string answer(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const auto lines = ask(command, [](const std::string&) { return true; }, limit);
    return lines.empty() ? std::string() : lines.front();
  }

  // Chooses the item at `path`; with `untilDone`, returns once its action has returned. The
  // hook's last line: "done" or "triggering" when all went well.
  std::string trigger(const std::string& path, bool untilDone = true) const {
    const auto lines = ask("trigger " + path, [untilDone](const std::string& line) {
      return line != "triggering" || !untilDone;
    });
    return lines.empty() ? std::string("no answer") : lines.back();
  }
  // Every item as "path\tenabled\tchecked".
  std::vector<std::string> list() const {
    auto lines = ask("list", [](const std::string& line) { return line == "end"; });
    if (!lines.empty() && lines.back() == "end") lines.pop_back();
    return lines;
  }
  std::string listing() const {
    std::string text;
    for (const auto& line : list()) text += line + "\n";
    return text;
  }

 private:
  int connectOnce() const {
    const std::string path = (folder_ / "tessaron-drennor-menus").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  std::filesystem::path folder_;
};

}  // namespace e2e

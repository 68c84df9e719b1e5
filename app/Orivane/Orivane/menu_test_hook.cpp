#include "app/Orivane/Orivane/menu_test_hook.h"

#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/menu_paths.h"
#include "framework/Foundation/qx_log.h"

namespace app::orivane {
namespace {

using framework::foundation::QXLog;
using framework::foundation::QXLogLevel;
using namespace std::chrono_literals;

constexpr auto kShowLimit = 10s;
constexpr auto kShowPoll = 10ms;
constexpr int kTriggerTries = 3;
constexpr auto kTriggerRetry = 200ms;

// Nobody but our own user may reach or replace what lies in the folder.
bool privateFolder(const std::string& folder, std::string& why) {
  struct stat info {};
  if (folder.empty() || folder.front() != '/') {
    why = "XDG_RUNTIME_DIR is not an absolute path";
  } else if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    why = "XDG_RUNTIME_DIR is not a folder";
  } else if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    why = "XDG_RUNTIME_DIR is not private to this user";
  } else {
    return true;
  }
  return false;
}

bool ownUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(int fd) : fd_(fd), notifier_(fd, QSocketNotifier::Read) {}
  ~Connection() {
    notifier_.setEnabled(false);
    ::close(fd_);
  }

  // Reads what arrived; false once the peer has gone.
  bool read() {
    char chunk[512];
    const auto got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got <= 0) return got < 0 && errno == EAGAIN;
    pending_.append(chunk, static_cast<std::size_t>(got));
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      handle(line);
    }
    return true;
  }
  QSocketNotifier& notifier() { return notifier_; }

 private:
  void answer(const std::string& line) const {
    const std::string text = line + "\n";
    [[maybe_unused]] const auto sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  }

  void handle(const std::string& line) {
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string path = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "pid") return answer(std::to_string(::getpid()));
    if (command == "list") {
      for (const auto& item : menu_paths::list()) answer(item);
      return answer("end");
    }
    if (command == "hide") {
      menu_paths::closeAll();
      return answer("hidden");
    }
    if (command == "show") return show(path);
    if (command == "trigger") return trigger(path);
    answer("error unknown command \"" + command + "\"");
  }

  void show(const std::string& path) {
    const auto found = menu_paths::find(path);
    if (!found.error.empty()) return answer("error " + found.error);
    if (menu_paths::open(found) == nullptr) return answer("error the menus did not open");
    // The window system maps and exposes the menus in its own time: their state, not a delay.
    auto* poll = new QTimer(&notifier_);
    const auto until = std::chrono::steady_clock::now() + kShowLimit;
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, found, until] {
      const bool shown = menu_paths::shown(found);
      if (!shown && std::chrono::steady_clock::now() < until) return;
      answer(shown ? "shown" : "error the menus were not exposed");
      poll->deleteLater();
    });
    poll->start(kShowPoll);
  }

  // `tries`: how often the menus are opened again when they closed before the item was chosen.
  void trigger(const std::string& path, int tries = kTriggerTries) {
    const auto found = menu_paths::find(path);
    if (!found.error.empty()) return answer("error " + found.error);
    if (found.chain.back()->menu() != nullptr) return answer("error \"" + path + "\" is a menu");
    QMenu* menu = menu_paths::open(found);
    if (menu == nullptr) return answer("error the menus did not open");
    if (tries == kTriggerTries) answer("triggering");
    // From the event loop, not from inside this read: a modal window the item opens runs its own.
    // Held by the application: the item is chosen even when the test hung up after "triggering".
    QTimer::singleShot(0, qApp, [weak = weak_from_this(), menu = QPointer<QMenu>(menu), path, tries] {
      if (menu.isNull() || !menu->isVisible() || menu->activeAction() == nullptr) {
        const auto self = weak.lock();
        if (!self) return;
        // A window an earlier item opened, mapped late on a busy machine, takes the focus and so
        // closes the menus, as a person's click elsewhere would: a person opens them again.
        if (tries > 1) {
          QTimer::singleShot(kTriggerRetry, qApp, [weak, path, tries] {
            if (const auto again = weak.lock()) again->trigger(path, tries - 1);
          });
          return;
        }
        self->answer("error the menu closed before the item was chosen");
        return;
      }
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(menu, &press);
      if (const auto self = weak.lock()) self->answer("done");
    });
  }

  int fd_;
  QSocketNotifier notifier_;
  std::string pending_;
};

class SocketHook final : public MenuTestHook {
 public:
  SocketHook(int fd, std::string path, ino_t inode) : fd_(fd), path_(std::move(path)), inode_(inode), notifier_(fd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { accept(); });
  }
  ~SocketHook() override {
    notifier_.setEnabled(false);
    connections_.clear();
    ::close(fd_);
    // A relaunched program may have put its own socket there already.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
  }

 private:
  void accept() {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!ownUser(fd)) {
      QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Error, "Menu test hook: refused a peer of another user");
      ::close(fd);
      return;
    }
    auto connection = std::make_shared<Connection>(fd);
    Connection* raw = connection.get();
    QObject::connect(&raw->notifier(), &QSocketNotifier::activated, &raw->notifier(), [this, raw] {
      if (raw->read()) return;
      // Let go from the event loop: the notifier whose signal this is belongs to the connection.
      QTimer::singleShot(0, &notifier_, [this, raw] { std::erase_if(connections_, [raw](const auto& c) { return c.get() == raw; }); });
      raw->notifier().setEnabled(false);
    });
    connections_.push_back(std::move(connection));
  }

  int fd_;
  std::string path_;
  ino_t inode_;
  QSocketNotifier notifier_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace

std::unique_ptr<MenuTestHook> startMenuTestHookIfAsked() {
  const char* asked = std::getenv("TESSARON_DRENNOR_MENU_HOOK");
  if (asked == nullptr || std::string(asked) != "1") return nullptr;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime != nullptr ? runtime : "";
  std::string why;
  if (!privateFolder(folder, why)) {
    QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Error, "Menu test hook not started: {}", why);
    return nullptr;
  }
  const std::string path = folder + "/tessaron-drennor-menus";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Error, "Menu test hook not started: the socket path is too long");
    return nullptr;
  }
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // A relaunched program takes the socket over from the one before it.
  ::unlink(path.c_str());
  const mode_t before = ::umask(077);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(before);
  struct stat bound_file {};
  if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &bound_file) != 0 || ::listen(fd, 4) != 0) {
    QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Error, "Menu test hook not started: {}", std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Info, "Menu test hook listening on {}", path);
  return std::make_unique<SocketHook>(fd, path, bound_file.st_ino);
}

}  // namespace app::orivane

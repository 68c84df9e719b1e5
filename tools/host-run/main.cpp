// host-run: the framework's host object over the real engine, on a run-loop main queue, as the
// application runs it. It prints each delegate call and notification with whether it came on the
// main thread, never the pairing payload itself.
//
//   host-run [--approve] [--forward-input]
//
// --approve answers every pairing request yes (otherwise no); --forward-input builds the flavour
// whose input records go to the application. Ctrl-C (or SIGTERM) disconnects and exits.
#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/Networking/Connectivity/qx_host.h"
#include "platform/dispatch/run_loop_main_queue.h"
#include "platform/foundation/notification_center.h"

namespace {

using namespace framework::networking::connectivity;
using platform::foundation::NotificationCenter;
using platform::foundation::PlistDictionary;

std::shared_ptr<platform::dispatch::RunLoopMainQueue> g_queue;

std::string on_main() { return g_queue->isMainThread() ? "main=1" : "main=0"; }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The flavour whose input reaches the application rather than the engine's own injection.
class ForwardingHost : public QXHost {
 public:
  using QXHost::QXHost;
  framework::runtime::QXSorvikCoreResult sorvikManagerWithRole(std::int64_t, sorvik_appinfo_t* appInfo,
                                                               sorvik_server_manager_t** outManager) override {
    return framework::runtime::QXSorvikCoreResult(sorvik_server_manager_new_for_kestrel_sketch(outManager, appInfo));
  }
  std::string className() const override { return "ForwardingHost"; }
};

class PrintingDelegate : public QXHostDelegate {
 public:
  explicit PrintingDelegate(bool approve) : approve_(approve) {}
  bool hostPairToRemoteHost(QXHost&, const QXRemoteHost& remote, PairingCompletion completion) override {
    say(fmt::format("pair request from \"{}\" {}", remote.name, on_main()));
    say(approve_ ? "pairing approved" : "pairing denied (run with --approve to accept)");
    completion(approve_);
    return true;
  }
  void hostDidFailToValidateRemoteHost(QXHost&, const QXRemoteHost& remote,
                                       const platform::foundation::QXError& error) override {
    say(fmt::format("host:didFailToValidateRemoteHost: \"{}\" {} {} {}", remote.name, error.domain, error.code, on_main()));
  }
  void hostDidConnect(QXHost& host) override {
    say(fmt::format("hostDidConnect: transport={} {}", QXHost::transportTypeDescription(host.transportType()), on_main()));
  }
  void hostDidDisconnect(QXHost&) override { say(fmt::format("hostDidDisconnect: {}", on_main())); }
  std::optional<std::int64_t> smoothedMeteredThroughput() override { return 0; }
  void hostDidRecvInputEvent(QXHost&, const std::uint8_t* record) override {
    std::uint32_t sequence;
    std::memcpy(&sequence, record, sizeof sequence);
    say(fmt::format("input record: sequence={} type={} {}", sequence, record[4], on_main()));
  }

 private:
  bool approve_;
};

// Says once per new pairing code that one came, without its text.
void watch_pairing_code(std::weak_ptr<QXHost> weak, std::vector<std::uint8_t> last) {
  auto host = weak.lock();
  if (!host) return;
  auto modules = host->qrPayload();
  if (!modules.empty() && modules != last) say(fmt::format("pairing code received ({} modules) {}", modules.size(), on_main()));
  g_queue->postAfter(std::chrono::milliseconds(100),
                     [weak, modules = std::move(modules)]() mutable { watch_pairing_code(weak, std::move(modules)); });
}

}  // namespace

int main(int argc, char** argv) {
  bool approve = false;
  bool forward = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--approve") {
      approve = true;
    } else if (arg == "--forward-input") {
      forward = true;
    } else {
      std::fprintf(stderr, "usage: host-run [--approve] [--forward-input]\n");
      return 2;
    }
  }


  // SIGINT and SIGTERM stop it.
  g_queue = platform::dispatch::install_console_main_queue();

  std::vector<platform::foundation::NotificationRegistration> observers;
  for (auto name : {QXHostDidConnectNotification, QXHostDidDisconnectNotification,
                    QXHostPrimaryInterfaceDidChangeNotification, QXHostInterfaceStateDidChangeNotification}) {
    observers.push_back(NotificationCenter::defaultCenter().addObserverForName(
        std::string(name), [](const platform::foundation::Notification& note) {
          std::string extra;
          if (const auto* info = std::any_cast<PlistDictionary>(&note.object)) {
            extra = std::string(" isWiredInterface=") + (*info->at("isWiredInterface").get<bool>() ? "true" : "false");
          }
          say(fmt::format("notification {}{} {}", note.name, extra, on_main()));
        }));
  }

  auto host = forward ? QXHost::initHost<ForwardingHost>(1) : QXHost::initWithRole(1);
  if (!host) {
    std::fprintf(stderr, "host-run: the server manager could not be created (see the log)\n");
    return 1;
  }
  auto delegate = std::make_shared<PrintingDelegate>(approve);
  host->setDelegate(delegate);
  host->start();
  if (!host->hasServerManager()) return 1;
  say(fmt::format("host-run: started{}", forward ? " (input forwarded)" : ""));
  watch_pairing_code(host, {});
  g_queue->run();
  say("host-run: stopping");
  host->disconnect();
  // The host's event thread hands its last reference to this queue once it has seen the stop; the
  // host must end here, before the program's statics, not on that thread while the program exits.
  std::weak_ptr<QXHost> ended = host;
  host.reset();
  if (!g_queue->runUntil([&] { return ended.expired(); }, std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
    std::fprintf(stderr, "host-run: the host did not end within 10 s of its stop\n");
    return 1;
  }
  return 0;
}

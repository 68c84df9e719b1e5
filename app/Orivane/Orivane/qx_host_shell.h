// The delegate's view of the process's one host (ConnectivityHost::sharedInstance()).
#pragma once

#include <memory>

#include "app/Orivane/Orivane/app_shell_seams.h"
#include "framework/Networking/Connectivity/qx_host.h"

namespace app::orivane {

// Forwards each call unchanged to the QXHost, whose ownership it shares, so the host lives at
// least as long as this shell. The pointer is dereferenced without a check, so it must not be
// null.
class QXHostShell final : public ShellHost {
 public:
  explicit QXHostShell(std::shared_ptr<framework::networking::connectivity::QXHost> host) : host_(std::move(host)) {}
  // The delegate stays weak all the way through, so the shell never keeps it alive.
  void setDelegate(std::weak_ptr<framework::networking::connectivity::QXHostDelegate> delegate) override {
    host_->setDelegate(std::move(delegate));
  }
  void start() override { host_->start(); }
  void disconnect() override { host_->disconnect(); }
  void sleep() override { host_->sleep(); }
  void wake() override { host_->wake(); }
  void fullStateSyncReset() override { host_->fullStateSyncReset(); }
  sorvik_runtime_handle* globalState() override { return host_->globalState(); }

 private:
  std::shared_ptr<framework::networking::connectivity::QXHost> host_;
};

}  // namespace app::orivane

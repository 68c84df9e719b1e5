// Reconfiguration reports from an X server: one thread, "coregraphics: display events", reads the
// XRandR screen-change, CRTC-change and output-change notifications of its own connection, reads
// the outputs afresh after each batch and reports what changed (reconfiguration_translation.h),
// naming displays by output XID as XrandrDisplayList does. The thread starts in the constructor
// once the current configuration is read, so a change made after construction is reported, and
// is joined by the destructor. Without a reachable server (or XRandR 1.2) nothing is ever reported.
#pragma once

#include <memory>
#include <string>

#include "platform/coregraphics/display_reconfiguration.h"
#include "platform/coregraphics/reconfiguration_callbacks.h"
#include "sorvik_utils/thread.h"

namespace platform::coregraphics {

class XrandrReconfigurationEvents final : public ReconfigurationEvents {
 public:
  // `display_name` empty: the DISPLAY environment variable.
  explicit XrandrReconfigurationEvents(std::string display_name = {});
  ~XrandrReconfigurationEvents() override;
  XrandrReconfigurationEvents(const XrandrReconfigurationEvents&) = delete;
  XrandrReconfigurationEvents& operator=(const XrandrReconfigurationEvents&) = delete;

  ReconfigurationRegistration register_callback(ReconfigurationCallback callback) override;
  bool listening() const { return thread_.joinable(); }

 private:
  struct Connection;
  void run();

  std::unique_ptr<Connection> connection_;
  ReconfigurationCallbacks callbacks_;
  int stop_fd_ = -1;  // an eventfd that ends the thread's poll
  sorvik_utils::thread::JoinHandle<void> thread_;
};

}  // namespace platform::coregraphics

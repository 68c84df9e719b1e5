#include "app/Orivane/Orivane/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "framework/Foundation/qx_log_manager.h"
#include "sorvik/logger.h"
#include "sorvik_utils/fs/exit_after_writes.h"

namespace app::orivane {
namespace {

constexpr std::chrono::milliseconds kWriteFinish{700};
// Qt's two lines: its event loop's check, and its Xlib handler's.
constexpr std::string_view kQtConnectionBroke = "The X11 connection broke";

std::atomic<bool> g_ending{false};
std::string g_display_name;  // set before any handler can run

[[noreturn]] void endForLostDisplay(const char* display_name) {
  if (g_ending.exchange(true)) {
    // Another thread is ending the process.
    for (;;) ::pause();
  }
  const std::string name = display_name != nullptr && *display_name != '\0' ? display_name : g_display_name;
  const std::string line =
      fmt::format("Lost the X display {}: its server ended or closed the connection; Tessaron Drennor ends", name);
  sorvik_log(1, __FILE_NAME__, __LINE__, "tessaron-drennor", line.c_str());
  // The logger's file thread writes what is queued and stops; lines after that miss the file.
  sorvik_logger_free(framework::foundation::QXLogManager::sharedManager().logger());
  std::fflush(stdout);
  std::fflush(stderr);
  sorvik_utils::fs::exit_after_writes(kDisplayLostStatus, kWriteFinish);
}

int onXlibIOError(Display* display) { endForLostDisplay(display != nullptr ? DisplayString(display) : nullptr); }

}  // namespace

void followDisplayLoss() {
  const char* name = std::getenv("DISPLAY");
  g_display_name = name != nullptr ? name : "";
  XSetIOErrorHandler(onXlibIOError);
}

void endIfQtLostTheDisplay(std::string_view message) {
  if (message.starts_with(kQtConnectionBroke)) endForLostDisplay(nullptr);
}

}  // namespace app::orivane

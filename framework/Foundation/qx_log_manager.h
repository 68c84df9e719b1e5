// Sets the engine's logger up once at launch: the application's bundle identifier at Info, the
// per-component levels kept in the user default "QXLogManagerComponentLevels", caps on two chatty
// targets, then start, after which every line of the process reaches the day's log file. Also says
// where that file lies and reads its tail. Set-up runs on the main thread; the manager takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik/logger.h"

namespace framework::foundation {

inline constexpr std::string_view kComponentLevelsKey = "QXLogManagerComponentLevels";

class QXLogManager {
 public:
  // The main bundle and the standard user defaults.
  static QXLogManager& sharedManager();
  static void setupLogger() { sharedManager().setupCoreLogger(); }

  QXLogManager(const platform::foundation::Bundle* bundle, std::shared_ptr<platform::foundation::UserDefaults> defaults);
  QXLogManager(const QXLogManager&) = delete;
  QXLogManager& operator=(const QXLogManager&) = delete;

  // Once: a second call only logs "Logger already setup" at Warn. A 3008 result raises the panic
  // exception; other failures are passed over.
  void setupCoreLogger();

  // For the next launch; the running logger is not changed.
  void setLevelForComponent(std::int64_t level, std::string_view component);
  // The stored level, or 3 (Info).
  std::int64_t levelForComponent(std::string_view component) const;
  static std::string_view nameForLevel(std::int64_t level);

  const std::optional<std::string>& logFilePath() const { return logFilePath_; }
  // The last `max_length` bytes of the log file (the fallback file before set-up); none when
  // there is no file or it cannot be read.
  std::optional<std::vector<std::byte>> tailDataWithMaxLength(std::size_t max_length) const;

  // $XDG_STATE_HOME/tessaron/<process> and the "<process>.log" in it, the process name lower-cased
  // without blanks.
  static std::optional<std::filesystem::path> logDirPath();
  static std::optional<std::filesystem::path> fallbackLogFilePath();

  sorvik_logger_t* logger() const { return logger_; }

 private:
  const platform::foundation::Bundle* bundle_;
  std::shared_ptr<platform::foundation::UserDefaults> defaults_;
  sorvik_logger_t* logger_ = nullptr;  // kept for the process's life
  std::optional<std::string> logFilePath_;
};

}  // namespace framework::foundation

// The localisation developer service: seven stream messages that carry the Mac's test settings to
// the peer's developer service (a strings file, the two test modes, the fast-animation toggle and
// three resets) and apply the same messages when the peer sends them. The application creates
// none (its menu is given none); the service is complete for a channel a later version gives it.
// Sends run on the caller's thread; received messages on the thread the channel delivers them on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/Foundation/qx_log_sink.h"
#include "framework/Networking/Connectivity/qx_service.h"

namespace app::libs::l10n {

enum class QXL10nMessageType : std::uint8_t {
  StringsFile = 0,
  DoubleLength = 1,
  Xxx = 2,
  ToggleFastAnimations = 3,
  L10nReset = 4,
  StateZeroReset = 5,
  UserDefaultsReset = 6,
};

// What a received message does on this side; the localisation module's own functions unless a
// test gives others.
struct QXL10nServiceEnvironment {
  std::function<void(bool)> setDoubleLengthEnabled;
  std::function<void(bool)> setXxxEnabled;
  std::function<void()> toggleFastAnimations;
  std::function<void()> reset;
  std::function<void()> postStateZeroReset;
  std::function<void()> resetAllUserDefaults;
  std::function<bool(const std::optional<std::filesystem::path>&)> setDevStringsPath;
  // Where a received strings file is kept; the user's documents folder when empty.
  std::function<std::filesystem::path()> documentsDirectory;
  framework::foundation::QXLogSink log;
};

inline constexpr const char* kQXL10nReceivedStringsFileName = "l10n.strings";

class QXL10nService final : public framework::networking::connectivity::QXService {
 public:
  explicit QXL10nService(QXL10nServiceEnvironment environment = {});

  void sendStringsFile(const std::filesystem::path& path);
  void sendDoubleLengthSetEnabled(bool enabled);
  void sendXxxSetEnabled(bool enabled);
  void sendToggleFastAnimations();
  void sendL10nReset();
  void sendStateZeroReset();
  void sendUserDefaultsReset();

  void streamDidReceiveMessage(const std::shared_ptr<framework::networking::data::QXReadData>& message,
                               std::uint8_t type);

  // $XDG_DOCUMENTS_DIR, else ~/Documents.
  static std::filesystem::path __applicationDocumentsDirectory();

 private:
  bool connected() const;
  void send(const framework::networking::data::QXWriteData& message, QXL10nMessageType type);
  void sendByte(QXL10nMessageType type, std::uint8_t byte);
  void __recvStrings(const framework::networking::data::QXReadData& message);

  QXL10nServiceEnvironment env_;
  framework::foundation::QXLogWriter log_;
};

}  // namespace app::libs::l10n

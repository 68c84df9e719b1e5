// DataTransfer: one side asks the other for a named piece of data and receives it into a file,
// with progress. The asking side sends type 1 with the identifier; the serving side answers type 2
// (no provider or no data) or a header (type 3, {"ID", "len"}) and 1,300-byte chunks (type 4, the
// last type 5), pausing once, 0.33 s, after the first. An identifier travels as the JSON array
// ["<id>"]. The application creates no instance, so no channel is assigned. Messages are handled
// on the receiving thread; every block runs on the main queue; sends are serialised.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/Foundation/qx_log_sink.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "platform/dispatch/main_queue.h"

namespace app::data_transfer {

inline constexpr std::uint8_t kQXDataTransferRequestMessage = 1;
inline constexpr std::uint8_t kQXDataTransferNoProviderMessage = 2;
inline constexpr std::uint8_t kQXDataTransferHeaderMessage = 3;
inline constexpr std::uint8_t kQXDataTransferChunkMessage = 4;
inline constexpr std::uint8_t kQXDataTransferLastChunkMessage = 5;
inline constexpr std::size_t kQXDataTransferChunkLength = 1300;
inline constexpr std::chrono::milliseconds kQXDataTransferFirstChunkPause{330};

inline constexpr std::string_view kQXDataTransferErrorDomain = "QXDataTransferService";
// TooLong: the peer sent more than its header announced; the partial file is removed.
enum class QXDataTransferErrorCode : std::int64_t { NotConnected = 0, NoProvider = 1, Disconnected = 2, TooLong = 3 };

struct QXDataTransferError {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
  std::string recoverySuggestion;
};

class QXDataTransferService;

class QXDataProvider {
 public:
  virtual ~QXDataProvider() = default;
  virtual std::optional<std::vector<std::uint8_t>> provideDataForIdentifier(const std::string& identifier,
                                                                            QXDataTransferService& service) = 0;
};

struct QXDataTransferDependencies {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue = platform::dispatch::main_queue();
  framework::foundation::QXLogSink log;  // empty: the engine's log
  // The pause after the first chunk; a test moves a virtual clock instead of sleeping.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

class QXDataTransferService : public framework::networking::connectivity::QXService {
 public:
  using QXReadDataPtr = std::shared_ptr<framework::networking::data::QXReadData>;
  using ProgressBlock = std::function<void(const std::string& identifier, double fraction)>;
  using CompletionBlock = std::function<void(const std::optional<QXDataTransferError>& error, const std::string& identifier)>;

  explicit QXDataTransferService(QXDataTransferDependencies dependencies = {});

  void registerDataProvider(std::shared_ptr<QXDataProvider> provider, const std::string& identifier);
  void requestDataForIdentifier(const std::string& identifier, const std::filesystem::path& destinationFilePath,
                                ProgressBlock progressBlock, CompletionBlock completionBlock);

  void streamDidReceiveMessage(const QXReadDataPtr& message, std::uint8_t type);
  void didDisconnect() override;

 private:
  void sendDataForIdentifier(const std::optional<std::string>& identifier);
  bool sendData(const std::vector<std::uint8_t>& data, const std::string& identifier,
                platform::foundation::QXError* error);
  bool sendIdentifier(const std::string& identifier, std::uint8_t type, platform::foundation::QXError* error);
  void receiveHeader(const framework::networking::data::QXReadData& message);
  void receiveChunk(const framework::networking::data::QXReadData& message, bool last);
  // Ends the transfer being received and hands its completion to the main queue.
  void finishReceiving(std::unique_lock<std::mutex>& held);
  // Drops the transfer being received and its partial file, and reports the error.
  void abandonReceiving(const QXDataTransferError& error, std::unique_lock<std::mutex>& held);
  void complete(const std::optional<QXDataTransferError>& error, bool dropRequest, std::unique_lock<std::mutex>& held);
  QXDataTransferError makeError(QXDataTransferErrorCode code, std::string description = {},
                                std::string recoverySuggestion = {}) const;

  QXDataTransferDependencies dependencies_;
  framework::foundation::QXLogWriter log_;
  std::mutex sendLock_;

  std::mutex lock_;  // everything below
  std::map<std::string, std::shared_ptr<QXDataProvider>> providers_;
  std::optional<std::string> identifier_;
  std::filesystem::path destinationFilePath_;
  ProgressBlock progressBlock_;
  CompletionBlock completionBlock_;
  bool recvSessionStarted_ = false;
  std::filesystem::path recvTmpFilePath_;
  std::optional<std::ofstream> recvTmpFileHandle_;
  std::optional<sorvik_utils::json::Value> recvTmpFileHeaderDict_;
  std::uint64_t recvLength_ = 0;
  std::uint64_t expectedTotLength_ = 0;
};

}  // namespace app::data_transfer

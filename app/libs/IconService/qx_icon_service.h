// IconService: icons of this computer's files and applications for the tablet, over the icon
// channel. QXIconService answers each request (stream type 0 {"path", "version"}) with type 1
// {"path", "version", "icon"}: the 128 x 128 PNG of the path's icon in Base64, 64 characters a
// line. The server handles every message on the main queue (the receiver thread waits for it);
// the lookup draws there. In the client role it asks, keeps the answers in memory and in the
// "Icons" caches folder, and tells its observers, held weakly. Mac/ holds the lookup of the
// desktop's icon theme (Qt).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Foundation/qx_log_sink.h"
#include "framework/Foundation/qx_weak_observer_repository.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "platform/dispatch/main_queue.h"

namespace app::icon_service {

inline constexpr std::uint8_t kQXIconRequestMessage = 0;
inline constexpr std::uint8_t kQXIconResponseMessage = 1;
inline constexpr std::int32_t kQXIconPixelSize = 128;

using QXPNGData = std::vector<std::uint8_t>;

class QXIconLookupProtocol {
 public:
  virtual ~QXIconLookupProtocol() = default;
  // None when there is no icon or it cannot be written as PNG.
  virtual std::optional<QXPNGData> pngIconDataForPath(const std::string& path, std::int32_t width,
                                                      std::int32_t height) = 0;
};

// A decoded icon: 8-bit RGBA rows, top first.
struct QXIconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};
std::optional<QXIconImage> QXIconImageFromPNG(std::span<const std::uint8_t> png);

class QXIconObserver {
 public:
  virtual ~QXIconObserver() = default;
  virtual void iconServiceReceivedIcon(const QXIconImage& image, const std::string& path) = 0;
};

// Upper-case hexadecimal SHA-1 of the path, "-", the version, ".png".
std::string QXIconCacheName(std::string_view path, std::string_view version);
// Base64 with CR LF after every 64 characters (none after the last line).
std::string QXIconBase64Lines(std::span<const std::uint8_t> data);
// Characters outside the Base64 alphabet are skipped; none when what is left does not decode.
std::optional<std::vector<std::uint8_t>> QXIconDataFromBase64(std::string_view text);

struct QXIconServiceDependencies {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue = platform::dispatch::main_queue();
  framework::foundation::QXLogSink log;  // empty: the engine's log
  // The disk cache's file of a cache name; none when the folder cannot be made.
  std::function<std::optional<std::filesystem::path>(std::string_view name)> cacheFile;
};

class QXIconService : public framework::networking::connectivity::QXService {
 public:
  using QXReadDataPtr = std::shared_ptr<framework::networking::data::QXReadData>;

  QXIconService(std::shared_ptr<QXIconLookupProtocol> lookup, QXIconServiceDependencies dependencies);

  static std::shared_ptr<QXIconService> serverServiceWithChannel(
      std::shared_ptr<framework::networking::connectivity::QXChannel> channel,
      std::shared_ptr<QXIconLookupProtocol> iconLookup, QXIconServiceDependencies dependencies = {});
  static std::shared_ptr<QXIconService> clientServiceWithChannel(
      std::shared_ptr<framework::networking::connectivity::QXChannel> channel,
      QXIconServiceDependencies dependencies = {});

  // The cached icon, or none after sending a request (every uncached call sends one).
  std::optional<QXIconImage> requestIconAtPath(const std::optional<std::string>& path,
                                               const std::optional<std::string>& version);
  void addIconObserver(const std::shared_ptr<QXIconObserver>& observer);
  void removeIconObserver(const QXIconObserver* observer);

  void streamDidReceiveMessage(const QXReadDataPtr& message, std::uint8_t type);
  void dgramDidReceiveMessage(const QXReadDataPtr& message, std::uint8_t type);

  const std::shared_ptr<QXIconLookupProtocol>& lookup() const { return lookup_; }

 private:
  void handleStreamMessage(const QXReadDataPtr& message, std::uint8_t type);
  void processIconNetworkRequest(const framework::networking::data::QXReadData& message);
  void processIconNetworkResponse(const framework::networking::data::QXReadData& message);
  void sendResponseWithIconData(const QXPNGData& data, const std::string& path, const std::string& version);
  void sendRequestForIconAtPath(const std::string& path, const std::string& version);
  void cacheIcon(const std::vector<std::uint8_t>& data, const std::string& path, const std::string& version);
  void notifyObserversWithIcon(const QXIconImage& image, const std::string& path);
  std::optional<std::filesystem::path> cacheFile(std::string_view name) const;

  std::shared_ptr<QXIconLookupProtocol> lookup_;
  QXIconServiceDependencies dependencies_;
  // Stream messages handed to the main queue and not yet handled there.
  std::shared_ptr<std::atomic<int>> waitingForMain_ = std::make_shared<std::atomic<int>>(0);
  framework::foundation::QXLogWriter log_;
  std::mutex cacheLock_;
  std::map<std::string, std::vector<std::uint8_t>> iconCache_;
  // Guarded by the main queue: observers are added, removed and told there.
  framework::foundation::QXWeakObserverRepository<QXIconObserver> observerRepo_;
};

}  // namespace app::icon_service

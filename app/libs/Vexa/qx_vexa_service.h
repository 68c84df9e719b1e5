// Vexa: the display product's Mac side. QXVexaService is its channel-9 service: in the server role
// it learns the tablet's screen from the init message (stream type 1: "size" and "physical_size"
// as "{w, h}" texts, "scale" and "refresh" read at single precision, refresh 60 when absent) and
// hands move (type 3) and display-preference (type 4) requests to its observers; in the client
// role it sends the init message when the channel connects. Received messages are handled on the
// receiver thread, observers are told there; only the init handler runs on the main queue, once
// per init. The client values are read whole from any thread. VirtualDisplay/ holds the virtual
// display; the sessions and their manager sit beside this service.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/Foundation/geometry.h"
#include "framework/Foundation/qx_log_sink.h"
#include "framework/Foundation/qx_weak_observer_repository.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "platform/dispatch/main_queue.h"

namespace app::vexa {

using framework::foundation::CGSize;

inline constexpr std::uint8_t QXChannelVexa = 9;
inline constexpr std::uint8_t kQXVexaInitMessage = 1;
inline constexpr std::uint8_t kQXVexaMoveMessage = 3;
inline constexpr std::uint8_t kQXVexaDisplayPreferencesMessage = 4;

class QXVexaServiceObserver {
 public:
  virtual ~QXVexaServiceObserver() = default;
  virtual void didReceiveMoveVexaScreenInDirection(std::uint64_t, std::uint64_t) {}
  virtual void didReceiveDisplaySystemPreferences() {}
};

// What the client role sends: this computer's main screen.
struct QXVexaClientScreen {
  CGSize size;
  double scale = 0;
  double refreshRate = 0;
  CGSize physicalSize;
};

struct QXVexaServiceDependencies {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;  // the program's when null
  framework::foundation::QXLogSink log;                      // the engine's log when empty
  // Writes "vexa.service_did_init"; empty: the state tree's vexa node.
  std::function<void(bool)> writeServiceDidInit;
  // The client role's screen; empty: the main screen as the region code sees it.
  std::function<QXVexaClientScreen()> clientScreen;
};

class QXVexaService : public framework::networking::connectivity::QXService {
 public:
  using QXReadDataPtr = std::shared_ptr<framework::networking::data::QXReadData>;

  explicit QXVexaService(QXVexaServiceDependencies dependencies = {});

  bool didInit() const { return didInit_.load(); }
  void setDidInit(bool didInit);
  // Run on the main queue after each init message.
  void setDidInitHandler(std::function<void()> handler);

  CGSize clientScreenSize() const;
  double clientScreenScale() const { return clientScreenScale_.load(); }
  double clientScreenRefresh() const { return clientScreenRefresh_.load(); }
  CGSize clientScreenPhysicalDimensions() const;

  // Observers are held weakly; add and remove from any thread.
  void addObserver(const std::shared_ptr<QXVexaServiceObserver>& observer);
  void removeObserver(const QXVexaServiceObserver* observer);

  void sendMoveVexaScreenInDirection(std::uint64_t direction, std::uint64_t alignment);
  void sendDisplaySystemPreferences();

  void didConnect() override;
  void didDisconnect() override;
  void streamDidReceiveMessage(const QXReadDataPtr& message, std::uint8_t type);

 private:
  void recvInitMessage(const framework::networking::data::QXReadData& message);
  void recvMoveMessage(const framework::networking::data::QXReadData& message);
  void recvDisplaySystemPrefMessage();
  void sendInitMessage();
  void send(const sorvik_utils::json::Value* object, std::uint8_t type);
  std::vector<std::shared_ptr<QXVexaServiceObserver>> observers();

  QXVexaServiceDependencies dependencies_;
  framework::foundation::QXLogWriter log_;
  std::atomic<bool> didInit_ = false;
  std::atomic<double> clientScreenScale_ = 0;
  std::atomic<double> clientScreenRefresh_ = 0;
  mutable std::mutex lock_;  // the two sizes, the handler and the observers
  CGSize clientScreenSize_;
  CGSize clientScreenPhysicalDimensions_;
  std::function<void()> didInitHandler_;
  framework::foundation::QXWeakObserverRepository<QXVexaServiceObserver> observerRepo_;
};

// The init message's values as the service takes them: a size that is not two finite
// non-negative numbers reads as zero; a non-finite or non-numeric scale or refresh as absent.
struct QXVexaInitValues {
  CGSize size;
  double scale = 0;
  double refresh = 60;
  CGSize physicalSize;
};
QXVexaInitValues QXVexaInitValuesFromPayload(const std::optional<sorvik_utils::json::Value>& payload);

}  // namespace app::vexa

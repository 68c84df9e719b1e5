// Keeps one runtime system on disk: loads it when made (once converting the older property-list
// file into the JSON file), and a thirtieth of a second after a burst of changes writes the whole
// file again, atomically. The files lie in $XDG_DATA_HOME/<edition folder>/ and are named after
// the class: "QXRuntimeStorage.json", ".plist" (the older file) and ".bak.plist" (where that goes
// once converted). Saves run on the sync queue (the main queue unless one was set); a scheduled
// save keeps the storage alive until it has run.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_runtime_system.h"
#include "platform/dispatch/main_queue.h"
#include "sorvik_utils/json/value.h"

namespace app::runtime_system {

class QXRuntimeStorage final : public QXRuntimeObjectObserver, public std::enable_shared_from_this<QXRuntimeStorage> {
 public:
  // initWithSystem:truth: — loads on the calling thread, then observes the system.
  static std::shared_ptr<QXRuntimeStorage> make(std::shared_ptr<QXRuntimeSystem> system, QXRuntimePropertyTruth truth);

  QXRuntimeStorage(std::shared_ptr<QXRuntimeSystem> system, QXRuntimePropertyTruth truth);
  ~QXRuntimeStorage() override;

  void runtimeObjectDidChange(QXRuntimeObject& object) override;

  const std::shared_ptr<QXRuntimeSystem>& system() const { return system_; }
  QXRuntimePropertyTruth truth() const { return truth_; }
  bool saveRuntimeChangesToDisk() const { return saveRuntimeChangesToDisk_.load(); }
  void setSaveRuntimeChangesToDisk(bool save) { saveRuntimeChangesToDisk_.store(save); }
  bool syncPending() const { return syncPending_; }
  void setSyncPending(bool pending) { syncPending_ = pending; }
  std::shared_ptr<platform::dispatch::MainQueue> syncQueue() const;
  void setSyncQueue(std::shared_ptr<platform::dispatch::MainQueue> queue);

  // None when the data folder cannot be found.
  static std::optional<std::filesystem::path> supportDirectoryURL();
  static std::optional<std::filesystem::path> jsonStorageURL();
  static std::optional<std::filesystem::path> storageURL();
  static std::optional<std::filesystem::path> storageURLPlistBackup();

 private:
  void loadPersistedSystemStateFromDisk();
  static bool needsJsonMigration();
  static void migrateToJson();
  static void legacyMergePersistedSystemState(const QXPlistDictionary* stored, QXRuntimeSystem& system);
  void setNeedsSaveToDisk();
  void saveToDisk();
  // Whether the step may run here; otherwise it has been posted to the sync queue.
  bool onSyncQueue(void (QXRuntimeStorage::*step)());

  static std::optional<sorvik_utils::json::Value> loadJson();
  static bool saveDictionary(const QXPlistDictionary& dictionary);
  static bool createSupportDirectoryURLIfNeeded();
  static std::optional<std::filesystem::path> fileURL(const char* suffix);

  const std::shared_ptr<QXRuntimeSystem> system_;
  const QXRuntimePropertyTruth truth_;
  std::atomic<bool> saveRuntimeChangesToDisk_ = true;
  bool syncPending_ = false;
  mutable std::mutex queueLock_;
  std::shared_ptr<platform::dispatch::MainQueue> syncQueue_;
};

}  // namespace app::runtime_system

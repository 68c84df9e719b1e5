/*
 * Keeps one runtime system's values in a JSON file in the user's data folder. Construction
 * restores them, first converting an older property list if one is there, and the storage is
 * registered as the system's observer after that. From then on a change notification schedules a
 * delayed save on the sync queue, and changes arriving during the delay share it. The pending flag
 * has no lock of its own because the scheduling code touches it on that queue alone; the queue
 * pointer does have one, as it can be replaced from elsewhere.
 */
#include "app/libs/RuntimeSystem_v2/Storage/qx_runtime_storage.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/Collections/qx_collection_property.h"
#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_plist_json.h"
#include "app/libs/RuntimeSystem_v2/Storage/qx_runtime_system_storage.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "platform/foundation/property_list.h"
#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/fs/temp_file.h"
#include "tessa_peer_identity/base64.h"
#include "tessa_sysinfo/dirs.h"

namespace app::runtime_system {
namespace {

namespace fs = std::filesystem;
namespace json = sorvik_utils::json;
using framework::foundation::QXLogLevel;
using platform::foundation::PlistValue;

// About a thirtieth of a second, counted from the first change: changes at 0, 10 and 20 ms lead to
// one write at about 33 ms.
constexpr std::chrono::nanoseconds kSaveDelay{33'333'333};
constexpr const char* kClassName = "QXRuntimeStorage";
constexpr const char* kVersionKey = "RuntimeStorageVersion";
// Any value but 0 makes a load apply the entry directly; 0 or a missing number selects the older
// merge.
constexpr std::int64_t kStorageVersion = 2;

void logLine(QXLogLevel level, const std::string& message) { QXRuntimeObject::log().write(level, message); }

// Base64 broken after every 64 characters, as the older files' data was converted.
std::string base64Lines(const std::vector<std::uint8_t>& bytes) {
  const std::string flat = tessa_peer_identity::base64::encode(bytes);
  std::string out;
  // The break goes before each line but the first, so none trails: 96 bytes encode to 128
  // characters and come out as two lines of 64 with one break between them.
  for (std::size_t at = 0; at < flat.size(); at += 64) {
    if (at > 0) out += "\r\n";
    out += flat.substr(at, 64);
  }
  return out;
}

// Declared ahead because dictionaries and their elements convert through each other, to any depth.
QXPlist jsonifyObject(const PlistValue& value);

QXPlistDictionary jsonifyDictionary(const platform::foundation::PlistDictionary& dictionary) {
  QXPlistDictionary out;
  for (const auto& [key, element] : dictionary) out.emplace(key, jsonifyObject(element));
  return out;
}

// The older file's values in a form JSON can hold: data as Base64 text, empty data null.
QXPlist jsonifyObject(const PlistValue& value) {
  return std::visit(
      [](const auto& held) -> QXPlist {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, platform::foundation::PlistDictionary>) {
          return jsonifyDictionary(held);
        } else if constexpr (std::is_same_v<T, platform::foundation::PlistArray>) {
          QXPlistArray out;
          out.reserve(held.size());
          for (const auto& element : held) out.push_back(jsonifyObject(element));
          return out;
        } else if constexpr (std::is_same_v<T, platform::foundation::PlistData>) {
          if (held.bytes.empty()) return QXPlistNull{};
          return base64Lines(held.bytes);
        } else {
          // The remaining kinds have a direct counterpart and are taken over as they are.
          return held;
        }
      },
      value.kind);
}

// Keyed by the full path, so a different data folder gets its own attempt.
struct FolderOutcomes {
  std::mutex lock;
  std::map<fs::path, bool> made;
};

FolderOutcomes& folderOutcomes() {
  // Created on first use and shared by all storages in the process.
  static FolderOutcomes outcomes;
  return outcomes;
}

}  // namespace

std::shared_ptr<QXRuntimeStorage> QXRuntimeStorage::make(std::shared_ptr<QXRuntimeSystem> system,
                                                         QXRuntimePropertyTruth truth) {
  auto storage = std::make_shared<QXRuntimeStorage>(std::move(system), truth);
  // Registration needs the shared pointer, which does not exist yet inside the constructor, so
  // storages have to be made through here to be told of changes.
  if (storage->system_) storage->system_->addObserver(storage);
  return storage;
}

QXRuntimeStorage::QXRuntimeStorage(std::shared_ptr<QXRuntimeSystem> system, QXRuntimePropertyTruth truth)
    : system_(std::move(system)), truth_(truth) {
  // Restoring happens before the storage is registered as an observer. A null system is tolerated
  // here, in make and in the destructor.
  if (system_) loadPersistedSystemStateFromDisk();
  syncQueue_ = platform::dispatch::main_queue();
}

QXRuntimeStorage::~QXRuntimeStorage() {
  if (system_) system_->removeObserver(this);
}

std::shared_ptr<platform::dispatch::MainQueue> QXRuntimeStorage::syncQueue() const {
  // Returns a copy of the pointer, so the caller's queue stays alive even if it is replaced right
  // after the lock is released.
  std::lock_guard held(queueLock_);
  return syncQueue_;
}

void QXRuntimeStorage::setSyncQueue(std::shared_ptr<platform::dispatch::MainQueue> queue) {
  std::lock_guard held(queueLock_);
  syncQueue_ = std::move(queue);
}

std::optional<fs::path> QXRuntimeStorage::supportDirectoryURL() {
  auto data = tessa_sysinfo::dirs::data_dir();
  if (!data) return std::nullopt;
  // The first matching identity wins, and the last name is the fallback. Each identity has its own
  // folder and so its own settings.
  const char* folder = framework::foundation::TessaronDrennor() ? "TessaronDrennor"
                       : framework::foundation::VexaDisplay()   ? "VexaDisplay"
                                                                : "Tessaron";
  return *data / folder;
}

std::optional<fs::path> QXRuntimeStorage::fileURL(const char* suffix) {
  auto folder = supportDirectoryURL();
  if (!folder) return std::nullopt;
  // The suffix carries its own dot: ".bak.plist" gives "QXRuntimeStorage.bak.plist", next to the
  // file it backs up.
  return *folder / fmt::format("{}{}", kClassName, suffix);
}

std::optional<fs::path> QXRuntimeStorage::jsonStorageURL() { return fileURL(".json"); }
std::optional<fs::path> QXRuntimeStorage::storageURL() { return fileURL(".plist"); }
std::optional<fs::path> QXRuntimeStorage::storageURLPlistBackup() { return fileURL(".bak.plist"); }

bool QXRuntimeStorage::createSupportDirectoryURLIfNeeded() {
  const auto folder = supportDirectoryURL();
  if (!folder) {
    logLine(QXLogLevel::Error, "Failed to create supportURL: no data folder");
    return false;
  }
  // Once per folder and process: a later call answers the first outcome without trying again.
  auto& outcomes = folderOutcomes();
  // Held across the creation as well, so two threads cannot both try the same folder.
  std::lock_guard held(outcomes.lock);
  if (const auto known = outcomes.made.find(*folder); known != outcomes.made.end()) return known->second;
  std::error_code error;
  fs::create_directories(*folder, error);
  // Judged by the error, not by the return value of create_directories, which is also false when
  // the folder already exists.
  const bool made = !error;
  if (made) {
    logLine(QXLogLevel::Info, fmt::format("Created dir: {}", folder->string()));
  } else {
    logLine(QXLogLevel::Error, fmt::format("Failed to create supportURL: {}", error.message()));
  }
  outcomes.made.emplace(*folder, made);
  return made;
}

// True means the text was written; each failure is logged here, so callers need to add only what
// it means for them.
bool QXRuntimeStorage::saveDictionary(const QXPlistDictionary& dictionary) {
  if (!createSupportDirectoryURLIfNeeded()) {
    logLine(QXLogLevel::Error, "Failed to create support directory");
    return false;
  }
  const auto document = jsonFromPlist(dictionary);
  // A value that JSON cannot hold is wrapped in the serializer's error type, so that one check
  // below reports both kinds of failure.
  std::expected<std::string, platform::foundation::QXError> text =
      document ? framework::foundation::dataWithJSONObject(*document)
               : std::unexpected(platform::foundation::QXError{std::string(framework::foundation::kQXJSONSerializationDomain),
                                                               framework::foundation::kQXJSONSerializationErrorCode,
                                                               document.error()});
  if (!text) {
    logLine(QXLogLevel::Error, fmt::format("Serialization error: {}", describeError(text.error())));
    return false;
  }
  const auto target = jsonStorageURL();
  // Without a data folder there is no path, which is reported through the same branch as a failed
  // write.
  const auto written = target ? sorvik_utils::fs::write_atomically(*target, *text)
                              : std::expected<void, std::error_code>(std::unexpected(
                                    std::make_error_code(std::errc::no_such_file_or_directory)));
  if (!written) {
    logLine(QXLogLevel::Error, fmt::format("data writeToURL err: {}", written.error().message()));
    return false;
  }
  return true;
}

// What it returns is known to be an object, and the loading code dereferences the dictionary on
// the strength of that.
std::optional<json::Value> QXRuntimeStorage::loadJson() {
  const auto path = jsonStorageURL();
  const auto text = path ? sorvik_utils::fs::read_file(*path) : std::unexpected(std::error_code());
  if (!text) {
    logLine(QXLogLevel::Error, "No json storage found");
    return std::nullopt;
  }
  auto document = framework::foundation::JSONObjectWithText(*text);
  if (!document) {
    logLine(QXLogLevel::Error, fmt::format("Error loading JSON: {}", describeError(document.error())));
    return std::nullopt;
  }
  if (document->as_object() == nullptr) {
    // The next save would replace it: keep it for the user instead.
    auto aside = *path;
    // Appended to the whole name, giving "QXRuntimeStorage.json.unreadable".
    aside += ".unreadable";
    std::error_code error;
    fs::rename(*path, aside, error);
    logLine(QXLogLevel::Error, fmt::format("JSON storage is not an object, kept as {}{}", aside.string(),
                                           error ? fmt::format(" failed: {}", error.message()) : std::string()));
    return std::nullopt;
  }
  return std::move(*document);
}

bool QXRuntimeStorage::needsJsonMigration() {
  const auto path = storageURL();
  std::error_code error;
  // The error overload keeps exists from throwing; a path that cannot be examined counts as no old
  // file.
  return path && fs::exists(*path, error);
}

// Call only after needsJsonMigration has said yes, since the paths are dereferenced without a
// check. The JSON is written before the old file is renamed, so a failed save leaves the settings
// where the next start finds them.
void QXRuntimeStorage::migrateToJson() {
  const auto old = storageURL();
  const auto read = platform::foundation::read_property_list_dictionary(*old);
  if (!read) {
    // Migrating nothing would move the settings to the backup name: leave the file for next time.
    logLine(QXLogLevel::Error, fmt::format("Failed to read old plist, left in place: {}", read.error()));
    return;
  }
  QXPlistDictionary dictionary = jsonifyDictionary(*read);
  // Replaces any version the old file held. The load that follows then sees 2 and applies the
  // values directly instead of merging them.
  dictionary.insert_or_assign(kVersionKey, kStorageVersion);
  if (!saveDictionary(dictionary)) {
    logLine(QXLogLevel::Error, "Failed to migrate to JSON");
    return;
  }
  logLine(QXLogLevel::Info, "Removing old plist");
  std::error_code error;
  fs::rename(*old, *storageURLPlistBackup(), error);
  if (error) logLine(QXLogLevel::Error, fmt::format("Failed to move old plist file: {}", error.message()));
}

// Migration comes first because the JSON file it writes is the one read next. With no file, no
// object in it or no entry for this system, the system keeps the values it was built with.
void QXRuntimeStorage::loadPersistedSystemStateFromDisk() {
  if (needsJsonMigration()) {
    logLine(QXLogLevel::Info, "Migrating to json");
    migrateToJson();
  }
  const auto document = loadJson();
  if (!document) return;
  const QXPlist loaded = plistFromJson(*document);
  const auto& members = *loaded.get<QXPlistDictionary>();
  const auto entry = members.find(system_->identifier());
  if (entry == members.end()) return;
  std::uint64_t version = 0;
  if (const auto found = members.find(kVersionKey); found != members.end()) {
    // A missing or non-integer version becomes 0. A negative one turns into a large unsigned
    // number and so counts as versioned.
    version = static_cast<std::uint64_t>(found->second.integerValue().value_or(0));
  }
  if (version != 0) {
    system_->updateObjectPlistValues(entry->second.get<QXPlistDictionary>());
  } else {
    legacyMergePersistedSystemState(entry->second.get<QXPlistDictionary>(), *system_);
  }
}

// Applies an entry from an unversioned file child by child; a child the entry does not name keeps
// its value. Dictionary properties gain the stored keys instead of being replaced: a current {a:1,
// b:2} with a stored {b:3, c:4} becomes {a:1, b:3, c:4}.
void QXRuntimeStorage::legacyMergePersistedSystemState(const QXPlistDictionary* stored, QXRuntimeSystem& system) {
  if (stored == nullptr) return;
  system.forEachChild([&](const std::string& identifier, QXRuntimeSystem* nested, QXRuntimeProperty* property) {
    const QXRuntimeObject& child = nested ? static_cast<QXRuntimeObject&>(*nested) : *property;
    // For a nested system this skips everything below it too.
    if (child.isReadOnly()) return;
    const auto found = stored->find(identifier);
    if (found == stored->end()) return;
    if (nested) {
      // A stored entry that is not a dictionary arrives as null and ends the recursion at once.
      legacyMergePersistedSystemState(found->second.get<QXPlistDictionary>(), *nested);
    } else if (auto* dictionary = dynamic_cast<QXDictionaryProperty*>(property)) {
      const auto* added = found->second.get<QXPlistDictionary>();
      // Anything but a dictionary is ignored here, leaving the current contents in place.
      if (added == nullptr) return;
      const QXPlist current = dictionary->plistValue();
      QXPlistDictionary merged = current.get<QXPlistDictionary>() ? *current.get<QXPlistDictionary>() : QXPlistDictionary{};
      for (const auto& [key, value] : *added) merged.insert_or_assign(key, value);
      dictionary->setPlistValue(std::move(merged));
    } else {
      property->setPlistValue(found->second);
    }
  });
}

void QXRuntimeStorage::runtimeObjectDidChange(QXRuntimeObject& object) {
  // Compared by address: the notification has to name the stored system itself, and saving must be
  // switched on.
  if (&object == system_.get() && saveRuntimeChangesToDisk()) setNeedsSaveToDisk();
}

// On true the caller goes on; on false the same method has been posted to the queue and the caller
// must return at once, or the step would run twice. The posted call holds a shared pointer, so the
// storage lives until it has run.
bool QXRuntimeStorage::onSyncQueue(void (QXRuntimeStorage::*step)()) {
  const auto queue = syncQueue();
  if (queue->isMainThread()) return true;
  queue->post([storage = shared_from_this(), step] { ((*storage).*step)(); });
  return false;
}

void QXRuntimeStorage::setNeedsSaveToDisk() {
  if (!onSyncQueue(&QXRuntimeStorage::setNeedsSaveToDisk)) return;
  // A save already waiting will read the system's values when it runs, so it covers this change
  // too.
  if (syncPending_) return;
  syncPending_ = true;
  syncQueue()->postAfter(kSaveDelay, [storage = shared_from_this()] {
    // Clearing the flag during the wait cancels the save.
    if (!storage->syncPending_) return;
    storage->saveToDisk();
    storage->syncPending_ = false;
  });
}

// Builds the document from the values of this moment, not from those at the time of scheduling.
// The version goes in beside the system's entry so that the next load does not take the older
// merge.
void QXRuntimeStorage::saveToDisk() {
  if (!onSyncQueue(&QXRuntimeStorage::saveToDisk)) return;
  saveDictionary({{kVersionKey, kStorageVersion},
                  {system_->identifier(), persistentPlistRepresentationForTruth(*system_, truth_)}});
}

}  // namespace app::runtime_system

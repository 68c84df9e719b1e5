/*
 * Walks the stored default records and compares each with the node's current code default. A
 * record whose property is gone is removed together with its value; a value still equal to an
 * outdated default is removed so that a later reset can store the new one. Problems with stored
 * data are logged and the walk goes on, while a broken program invariant aborts the process.
 */
#include "sorvik_runtime/sorvik_runtime_core/new_uninit.h"

#include <cstdio>
#include <cstdlib>

#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime_core::new_uninit {
namespace {

constexpr std::string_view kNewUninitTarget = "sorvik_runtime_core::new_uninit";
constexpr auto kPersistent = store::StorageKind::Persistent;

namespace log = sorvik_utils::log;

// The invariants below guard the program itself, never stored data.
[[noreturn]] void fatal(std::string_view message) {
  log::error(kNewUninitTarget, "{}", message);
  // The explicit length is needed because a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

void remove_removed_property(store::inner_store::Store& store, const std::string& record_key, std::string_view keypath) {
  log::warn(kNewUninitTarget, "auto-migrations found stored data for removed property {}, it will be deleted", keypath);
  if (auto removed = store.remove_key_raw(record_key, kPersistent); !removed) {
    log::error(kNewUninitTarget, "auto-migrations: failed to delete dangling stored default: {}", removed.error().log_text());
  }
  // The value may already be absent, so InvalidKeypath is no problem here. This runs even when
  // removing the record failed.
  if (auto removed = store.remove_key_raw(keypath, kPersistent); !removed && !removed.error().is_invalid_keypath()) {
    log::error(kNewUninitTarget, "auto-migrations: failed to delete dangling stored value: {}", removed.error().log_text());
  }
}

void migrate_one(store::inner_store::Store& store, const keypath::KeypathDefault& node, const kv_db::KvPair& record) {
  // Both defaults are decoded to JSON values, so they are compared by content and not by their
  // bytes.
  auto old_default = kv_db::KvDb::decode<sorvik_utils::json::Value>(record.value);
  if (!old_default) {
    log::error(kNewUninitTarget, "auto-migrations: failed to decode stored def: {}, skipping key...",
               old_default.error().error.text());
    return;
  }
  if (!std::string_view(record.key).starts_with(reset::kDefaultRecordPrefix)) fatal("bug: prop key must exist");
  // "__def__a.b" gives "a.b". The view points into the record, which must outlive it.
  const std::string_view keypath = std::string_view(record.key).substr(reset::kDefaultRecordPrefix.size());

  auto new_default_bytes = node.get_raw_default(keypath);
  if (!new_default_bytes) {
    if (new_default_bytes.error().is_invalid_keypath()) {
      remove_removed_property(store, record.key, keypath);
      return;
    }
    fatal("bug: get_raw_default should not fail for a valid key");
  }
  auto new_default = kv_db::KvDb::decode<sorvik_utils::json::Value>(*new_default_bytes);
  if (!new_default) fatal("bug: get_raw_default should not fail for a valid key");

  if (*old_default == *new_default) return;

  // A value that cannot be read is left as it is, and its record too.
  auto stored = store.db(kPersistent).value_for_key<sorvik_utils::json::Value>(keypath);
  if (!stored) {
    log::error(kNewUninitTarget, "auto-migrations: skipping check for {}: {}", keypath, stored.error().log_text());
    return;
  }
  // With old default 1 and new default 2, a stored 1 is removed below, while a stored 5 differs
  // from the old default and is kept as a deliberate value.
  if (*stored != *old_default) return;

  if (auto removed = store.remove_key_raw(keypath, kPersistent); removed) {
    log::info(kNewUninitTarget, "auto-migrations: migrating property {} to its new default", keypath);
  } else {
    log::error(kNewUninitTarget, "auto-migrations: failed to migrate property {}: {}", keypath, removed.error().log_text());
  }
}

}  // namespace

void run_auto_migrations(store::inner_store::Store& store, const keypath::KeypathDefault& node) {
  // The iterator owns a complete list made here, so migrate_one can remove keys during the loop
  // without disturbing it.
  auto records = store.prefix_iter(reset::kDefaultRecordPrefix, kPersistent);
  while (auto record = records.next()) migrate_one(store, node, *record);
}

}  // namespace sorvik_runtime_core::new_uninit

/*
 * Keeps two secrets as items of one credential store and makes the local one on demand. The
 * methods that reach the store take lock_ first, and the two private ones, secretLocked and store,
 * expect it to be held. Store failures are logged and not returned as errors, but a failing random
 * source throws.
 */
#include "framework/Networking/Connectivity/qx_access_control.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace framework::networking::connectivity {

using foundation::QXLogLevel;
namespace security = platform::security;

namespace {

constexpr const char* kAccount = "QXAccessControl";

security::ItemQuery item_query(const char* item) { return security::ItemQuery{item, kAccount, security::Synchronizable::No}; }

std::uint32_t random_word() {
  std::uint32_t word = 0;
  // Ends only with a full word: a short read or an interrupted call draws again, any other failure
  // throws.
  for (;;) {
    const ssize_t got = ::getrandom(&word, sizeof word, 0);
    if (got == static_cast<ssize_t>(sizeof word)) return word;
    if (got < 0 && errno != EINTR) throw std::runtime_error("the system's random source failed");
  }
}

// Uniform in [0, bound): words from the top partial range are drawn again.
std::uint32_t random_below(std::uint32_t bound) {
  // For bound 1000, UINT32_MAX % 1000 is 295, so limit is 4294967000 and each remainder comes from
  // exactly 4294967 words; a word of 4294967000 or more is drawn again. `bound` must not be 0,
  // which would divide by zero.
  const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    const std::uint32_t word = random_word();
    if (word < limit) return word % bound;
  }
}

}  // namespace

QXAccessControl& QXAccessControl::sharedAccessControl() {
  static QXAccessControl shared(security::default_key_item_store());
  return shared;
}

QXAccessControl::QXAccessControl(std::shared_ptr<security::KeyItemStore> store, foundation::QXLogWriter log)
    : store_(std::move(store)), log_(std::move(log)) {}

std::string QXAccessControl::freshSecret() {
  return fmt::format("{}-{}-{}-{}", random_below(1000), random_below(1000), random_below(1000), random_below(1000));
}

std::string QXAccessControl::secret() {
  std::lock_guard guard(lock_);
  return secretLocked();
}

// Needs lock_ held and does not take it itself, since one thread cannot lock a std::mutex twice.
std::string QXAccessControl::secretLocked() {
  auto stored = store_->copy_data(item_query(QXSecretKey));
  if (stored) return *stored;
  std::string fresh = freshSecret();
  if (stored.error().kind == security::ItemError::Kind::ItemNotFound) {
    store(QXSecretKey, fresh);
  } else {
    // The item may well exist: writing over it would lose the secret the peer was paired with.
    log_.write(QXLogLevel::Error, fmt::format("Cannot read {}: {}", QXSecretKey, stored.error().message));
  }
  return fresh;
}

void QXAccessControl::resetSecret() {
  std::lock_guard guard(lock_);
  auto removed = store_->remove(item_query(QXSecretKey));
  if (!removed && removed.error().kind != security::ItemError::Kind::ItemNotFound) {
    log_.write(QXLogLevel::Error, fmt::format("Cannot delete {}: {}", QXSecretKey, removed.error().message));
  }
  // With the item gone, this read finds nothing and so makes and stores the new secret; the answer
  // is not needed here.
  secretLocked();
}

std::optional<std::string> QXAccessControl::remoteHostSecret() {
  std::lock_guard guard(lock_);
  auto stored = store_->copy_data(item_query(QXPairedDeviceSecretKey));
  if (stored) return *stored;
  // A missing item just means that no secret was stored, so only other errors are logged.
  if (stored.error().kind != security::ItemError::Kind::ItemNotFound) {
    log_.write(QXLogLevel::Error, fmt::format("Cannot read {}: {}", QXPairedDeviceSecretKey, stored.error().message));
  }
  return std::nullopt;
}

void QXAccessControl::setRemoteHostSecret(const std::string& secret) {
  std::lock_guard guard(lock_);
  store(QXPairedDeviceSecretKey, secret);
}

// Replaces the item's data, or adds the item; failures are logged by item name only.
void QXAccessControl::store(const char* item, const std::string& data) {
  auto updated = store_->update(item_query(item), data);
  if (updated) return;
  if (updated.error().kind == security::ItemError::Kind::ItemNotFound) {
    auto added = store_->add(item_query(item), data);
    if (added) return;
    // Carries the failed add's error to the log line below, in place of the "not found" from the
    // update.
    updated = added;
  }
  log_.write(QXLogLevel::Error, fmt::format("Cannot store {}: {}", item, updated.error().message));
}

}  // namespace framework::networking::connectivity

#include "platform/security/recording_key_item_store.h"

namespace platform::security {
namespace {

ItemError unsupported() { return ItemError::failure("synchronised key items are not supported"); }

}  // namespace

std::optional<ItemError> RecordingKeyItemStore::take_failure(Op op, const ItemQuery& query) {
  calls_.push_back(Call{op, query});
  if (auto it = always_failures_.find(op); it != always_failures_.end()) return it->second;
  auto& queue = next_failures_[op];
  if (queue.empty()) return std::nullopt;
  ItemError error = std::move(queue.front());
  queue.pop_front();
  return error;
}

std::vector<RecordingKeyItemStore::Key> RecordingKeyItemStore::matching(const ItemQuery& query) const {
  std::vector<Key> keys;
  for (bool synced : {false, true}) {
    if (query.synchronizable == Synchronizable::No && synced) continue;
    if (query.synchronizable == Synchronizable::Yes && !synced) continue;
    Key key{query.service, query.account, synced};
    if (items_.contains(key)) keys.push_back(std::move(key));
  }
  return keys;
}

std::expected<std::string, ItemError> RecordingKeyItemStore::copy_data(const ItemQuery& query) {
  std::lock_guard guard(mutex_);
  if (auto failure = take_failure(Op::CopyData, query)) return std::unexpected(*failure);
  const auto keys = matching(query);
  if (keys.empty()) return std::unexpected(ItemError::not_found());
  return items_.at(keys.front());
}

std::expected<void, ItemError> RecordingKeyItemStore::add(const ItemQuery& item, std::string_view data) {
  std::lock_guard guard(mutex_);
  if (auto failure = take_failure(Op::Add, item)) return std::unexpected(*failure);
  // As the program's store (the file store) writes: local items only, `Any` meaning local.
  if (item.synchronizable == Synchronizable::Yes) return std::unexpected(unsupported());
  Key key{item.service, item.account, false};
  if (items_.contains(key)) return std::unexpected(ItemError::duplicate());
  items_.emplace(std::move(key), std::string(data));
  return {};
}

std::expected<void, ItemError> RecordingKeyItemStore::update(const ItemQuery& query, std::string_view data) {
  std::lock_guard guard(mutex_);
  if (auto failure = take_failure(Op::Update, query)) return std::unexpected(*failure);
  if (query.synchronizable == Synchronizable::Yes) return std::unexpected(unsupported());
  const auto keys = matching({query.service, query.account, Synchronizable::No});
  if (keys.empty()) return std::unexpected(ItemError::not_found());
  for (const auto& key : keys) items_[key] = std::string(data);
  return {};
}

std::expected<void, ItemError> RecordingKeyItemStore::remove(const ItemQuery& query) {
  std::lock_guard guard(mutex_);
  if (auto failure = take_failure(Op::Remove, query)) return std::unexpected(*failure);
  const auto keys = matching(query);
  if (keys.empty()) return std::unexpected(ItemError::not_found());
  for (const auto& key : keys) items_.erase(key);
  return {};
}

void RecordingKeyItemStore::seed(std::string service, std::string account, std::string data, bool synchronised) {
  std::lock_guard guard(mutex_);
  items_[Key{std::move(service), std::move(account), synchronised}] = std::move(data);
}

std::optional<std::string> RecordingKeyItemStore::item(const std::string& service, const std::string& account, bool synchronised) const {
  std::lock_guard guard(mutex_);
  auto it = items_.find(Key{service, account, synchronised});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t RecordingKeyItemStore::item_count() const {
  std::lock_guard guard(mutex_);
  return items_.size();
}

void RecordingKeyItemStore::fail_next(Op op, ItemError error) {
  std::lock_guard guard(mutex_);
  next_failures_[op].push_back(std::move(error));
}

void RecordingKeyItemStore::fail_always(Op op, std::optional<ItemError> error) {
  std::lock_guard guard(mutex_);
  if (error) {
    always_failures_.insert_or_assign(op, std::move(*error));
  } else {
    always_failures_.erase(op);
  }
}

std::vector<RecordingKeyItemStore::Call> RecordingKeyItemStore::calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

std::size_t RecordingKeyItemStore::count(Op op) const {
  std::lock_guard guard(mutex_);
  std::size_t n = 0;
  for (const auto& call : calls_) n += call.op == op;
  return n;
}

}  // namespace platform::security

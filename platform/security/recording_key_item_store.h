// A keychain in memory for tests: it records every call (never the data) and can be told to fail
// calls. Its calls answer as the file store's do (checked against it): only local items are
// written (`Any` writes a local one, synchronised ones are refused). A synchronised item, as a
// keychain of another system holds, can only be seeded; queries keep the two kinds apart.
#pragma once

#include "platform/security/key_item.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace platform::security {

class RecordingKeyItemStore : public KeyItemStore {
 public:
  enum class Op { CopyData, Add, Update, Remove };
  struct Call {
    Op op;
    ItemQuery query;
  };

  std::expected<std::string, ItemError> copy_data(const ItemQuery& query) override;
  std::expected<void, ItemError> add(const ItemQuery& item, std::string_view data) override;
  std::expected<void, ItemError> update(const ItemQuery& query, std::string_view data) override;
  std::expected<void, ItemError> remove(const ItemQuery& query) override;

  // Puts an item in place without recording a call. `synchronised` marks a synchronised item.
  void seed(std::string service, std::string account, std::string data, bool synchronised = false);
  // The stored data, if an item of this kind exists.
  std::optional<std::string> item(const std::string& service, const std::string& account, bool synchronised = false) const;
  std::size_t item_count() const;

  // The next call of `op` fails with `error` instead of running (queued, one per call).
  void fail_next(Op op, ItemError error);
  // Every call of `op` fails with `error` until cleared with std::nullopt.
  void fail_always(Op op, std::optional<ItemError> error);

  std::vector<Call> calls() const;
  std::size_t count(Op op) const;

 private:
  using Key = std::tuple<std::string, std::string, bool>;
  std::optional<ItemError> take_failure(Op op, const ItemQuery& query);
  std::vector<Key> matching(const ItemQuery& query) const;

  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::vector<Call> calls_;
  std::map<Op, std::deque<ItemError>> next_failures_;
  std::map<Op, ItemError> always_failures_;
};

}  // namespace platform::security

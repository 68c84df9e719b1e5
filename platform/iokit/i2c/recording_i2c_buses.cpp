/*
 * An in-memory set of buses that records each accepted transaction and answers it from prepared
 * replies. One mutex guards the entries, the record and the find_all error. transact picks its
 * answer under that mutex but calls the responder and fills the caller's buffer after letting go
 * of it.
 */
#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/iokit/i2c/i2c_buses.h"

namespace platform::iokit::i2c {

void RecordingBuses::add_bus(Bus bus, Responder responder) {
  std::lock_guard guard(lock_);
  entries_.push_back(Entry{std::move(bus), std::move(responder), {}});
}

// Replies queue up and are used once each, in order. The bus must equal an added one in connector,
// adapter and node; otherwise the reply is dropped.
void RecordingBuses::script(const Bus& bus, Reply reply) {
  std::lock_guard guard(lock_);
  for (auto& entry : entries_) {
    if (entry.bus == bus) entry.scripted.push_back(std::move(reply));
  }
}

void RecordingBuses::fail_find_all(Errno code) {
  std::lock_guard guard(lock_);
  find_error_ = code;
}

std::vector<RecordingBuses::Transaction> RecordingBuses::transactions() const {
  std::lock_guard guard(lock_);
  return transactions_;
}

void RecordingBuses::clear_transactions() {
  std::lock_guard guard(lock_);
  transactions_.clear();
}

std::expected<std::vector<Bus>, Errno> RecordingBuses::find_all() {
  std::lock_guard guard(lock_);
  if (find_error_ != 0) return std::unexpected(find_error_);
  std::vector<Bus> buses;
  for (const auto& entry : entries_) buses.push_back(entry.bus);
  return buses;
}

std::expected<void, Errno> RecordingBuses::transact(const Bus& bus, std::uint8_t write_address,
                                                    std::span<const std::uint8_t> write, std::uint8_t read_address,
                                                    std::span<std::uint8_t> read) {
  // As the kernel's messages: one at least, each at most a 16-bit length.
  if ((write.empty() && read.empty()) || write.size() > 0xFFFF || read.size() > 0xFFFF) return std::unexpected(EINVAL);
  Transaction transaction{bus, write_address, Bytes(write.begin(), write.end()), read_address, read.size()};
  std::optional<Reply> reply;
  Responder responder;
  {
    std::lock_guard guard(lock_);
    // Recorded before an answer is looked up, so transactions that end in an error are kept too,
    // while those refused with EINVAL above are not.
    transactions_.push_back(transaction);
    const auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.bus == bus; });
    if (entry != entries_.end()) {
      if (!entry->scripted.empty()) {
        reply = std::move(entry->scripted.front());
        entry->scripted.pop_front();
      } else {
        // Copied out, so the call below does not depend on an entry that another thread's add_bus
        // may move.
        responder = entry->responder;
      }
    }
  }
  // The responder runs unlocked, so it may itself look at the fake (or move a clock).
  if (!reply && responder) reply = responder(transaction);
  if (!reply) return std::unexpected(ENXIO);
  if (!*reply) return std::unexpected(reply->error());
  // Clears first, then copies the shorter length: a 1-byte reply to a 3-byte read leaves two
  // zeros. On an error `read` stays as it was.
  std::fill(read.begin(), read.end(), std::uint8_t{0});
  std::copy_n((*reply)->begin(), std::min((*reply)->size(), read.size()), read.begin());
  return {};
}

}  // namespace platform::iokit::i2c

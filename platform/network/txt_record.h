// A DNS-SD TXT record (RFC 6763) as the peer-to-peer layer reads it: each key holds bytes, or
// nothing at all (a key without "="). A plain value; safe to copy and share between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::network {

class TxtRecord {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // None: the key stands without a value.
  using Entry = std::optional<Bytes>;

  TxtRecord() = default;
  // Every pair as a text entry.
  static TxtRecord fromDictionary(const std::map<std::string, std::string>& dictionary);

  void setEntry(std::string key, Entry value);
  void setText(std::string key, std::string_view value);

  // Null when the key is missing.
  const Entry* entry(std::string_view key) const;
  // The value as text only when the entry is a text entry: it has a value, the value is not
  // empty and it is valid UTF-8. A missing key, a key without value, an empty or a binary entry
  // give none.
  std::optional<std::string> text(std::string_view key) const;

  const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

  friend bool operator==(const TxtRecord&, const TxtRecord&) = default;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace platform::network

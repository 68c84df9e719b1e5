/*
 * Both write paths end in setEntry(), where a later value for a key replaces the earlier one;
 * text() reads through entry() and adds its own checks.
 */
#include "platform/network/txt_record.h"

#include "sorvik_utils/utf8.h"

namespace platform::network {

TxtRecord TxtRecord::fromDictionary(const std::map<std::string, std::string>& dictionary) {
  TxtRecord record;
  for (const auto& [key, value] : dictionary) record.setText(key, value);
  return record;
}

void TxtRecord::setEntry(std::string key, Entry value) { entries_.insert_or_assign(std::move(key), std::move(value)); }

void TxtRecord::setText(std::string key, std::string_view value) {
  setEntry(std::move(key), Bytes(value.begin(), value.end()));
}

// The pointer leads into the map, so a later setEntry() on the same key changes what it shows.
const TxtRecord::Entry* TxtRecord::entry(std::string_view key) const {
  auto at = entries_.find(key);
  return at == entries_.end() ? nullptr : &at->second;
}

std::optional<std::string> TxtRecord::text(std::string_view key) const {
  const Entry* value = entry(key);
  // Order matters: each test makes the next dereference valid.
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  std::string text((*value)->begin(), (*value)->end());
  if (!sorvik_utils::utf8::is_valid(text)) return std::nullopt;
  return text;
}

}  // namespace platform::network

/*
 * Encodes TXT entries into the byte form that a registration passes to the daemon. with_raw starts
 * from an empty record and sends the map's entries, then the raw ones, through insert, which
 * checks each before the library stores it. A refused entry is logged and the others still go in,
 * so building a record does not fail as a whole.
 */
#include "tessa_dnssd/os/apple/txt.h"

#include <expected>
#include <optional>
#include <string>

#include "sorvik_utils/log.h"

namespace tessa_dnssd::os::apple::txt {
namespace {

using tessa_dnssd::register_::RegistrationError;

// An absent value is stored as the bare key, while an empty one gives "key=". The "=" counts
// towards the limit: a 1-byte key leaves room for a value of 253 bytes, since 1 + 1 + 253 = 255.
std::expected<void, RegistrationError> insert(TXTRecordRef& record, const std::string& key,
                                             const std::optional<std::string>& value) {
  if (key.find('\0') != std::string::npos) return std::unexpected(RegistrationError::invalid_string());
  // Checked here rather than left to the library: a cut value would advertise data nobody gave us.
  const std::size_t value_bytes = value ? value->size() + 1 : 0;  // with its "="
  if (key.empty() || key.find('=') != std::string::npos || key.size() + value_bytes > kMaxEntryBytes)
    return std::unexpected(RegistrationError::service_error(kDNSServiceErr_BadParam));
  const auto length = static_cast<std::uint8_t>(value ? value->size() : 0);  // fits: checked above
  DNSServiceErrorType result = TXTRecordSetValue(&record, key.c_str(), length, value ? value->data() : nullptr);
  if (result != kDNSServiceErr_NoError) return std::unexpected(RegistrationError::service_error(result));
  return {};
}

}  // namespace

void TXTRecord::Release::operator()(TXTRecordRef* ref) const {
  // The library's buffer is reached through *ref, so it must be freed before the struct itself.
  TXTRecordDeallocate(ref);
  delete ref;
}

// Size 0 with a null buffer makes the library allocate the storage itself and grow it as entries
// are added.
TXTRecord::TXTRecord() : ref_(new TXTRecordRef) { TXTRecordCreate(ref_.get(), 0, nullptr); }

TXTRecord::TXTRecord(const tessa_dnssd::register_::TxtMap& entries) : TXTRecord(with_raw(entries, {})) {}

TXTRecord TXTRecord::with_raw(const tessa_dnssd::register_::TxtMap& entries,
                              const std::vector<tessa_dnssd::register_::RawTxtEntry>& raw) {
  TXTRecord record;
  const auto add = [&record](const std::string& key, const std::optional<std::string>& value) {
    auto inserted = insert(*record.ref_, key, value);
    if (!inserted)
      sorvik_utils::log::error(kLogTarget, "Error inserting {}={} into TXTRecord: {}", key, value.value_or(""),
                               inserted.error().debug());
  };
  for (const auto& [key, value] : entries) add(key, value);
  for (const auto& entry : raw) add(entry.key, entry.value);
  return record;
}

TXTRecord::~TXTRecord() = default;

// A moved-from record has no ref_ and reports length 0, matching the null pointer given by
// raw_bytes_ptr.
std::uint16_t TXTRecord::raw_bytes_len() const { return ref_ ? TXTRecordGetLength(ref_.get()) : 0; }

const void* TXTRecord::raw_bytes_ptr() const { return ref_ ? TXTRecordGetBytesPtr(ref_.get()) : nullptr; }

}  // namespace tessa_dnssd::os::apple::txt

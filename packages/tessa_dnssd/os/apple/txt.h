// The TXT record handed to the daemon with a registration: owns one dns_sd TXTRecordRef whose
// storage the library manages. Move-only; the record is released when the object is dropped.
#pragma once

#include <dns_sd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tessa_dnssd/register.h"

namespace tessa_dnssd::os::apple::txt {

inline constexpr const char* kLogTarget = "tessa_dnssd::os::apple::txt";

// One TXT entry, "key=value", is at most this many bytes on the wire (its length is one byte).
inline constexpr std::size_t kMaxEntryBytes = 255;

class TXTRecord {
 public:
  TXTRecord();
  // Adds every entry that can be encoded; an entry that cannot (empty key, "=" or NUL in the key,
  // key=value longer than 255 bytes) is logged at error level and left out, never cut short.
  explicit TXTRecord(const tessa_dnssd::register_::TxtMap& entries);
  // The map's entries, then the raw ones in order (a later key replaces an earlier one).
  static TXTRecord with_raw(const tessa_dnssd::register_::TxtMap& entries,
                            const std::vector<tessa_dnssd::register_::RawTxtEntry>& raw);
  TXTRecord(TXTRecord&&) noexcept = default;
  TXTRecord& operator=(TXTRecord&&) noexcept = default;
  ~TXTRecord();

  std::uint16_t raw_bytes_len() const;
  const void* raw_bytes_ptr() const;

 private:
  struct Release {
    void operator()(TXTRecordRef* ref) const;
  };
  std::unique_ptr<TXTRecordRef, Release> ref_;
};

}  // namespace tessa_dnssd::os::apple::txt

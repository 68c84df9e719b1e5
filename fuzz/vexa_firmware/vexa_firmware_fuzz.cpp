/*
 * Runs the input through the firmware readers three times: as an encrypted container, as a plain
 * image set and through the general parser. Whatever the first two accept must write back the
 * bytes it was read from, and a plain set must also sign and encrypt.
 */
#include <array>
#include <cstdint>
#include <span>

#include "../quiet_logs.h"
#include "../require.h"
#include "vexa/firmware.h"

namespace {

using sorvik_fuzz::require;
using namespace vexa::firmware;

constexpr std::array<std::uint8_t, 16> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void check_container(std::span<const std::uint8_t> bytes) {
  auto container = encrypted::EncryptedFirmware::from_bytes(bytes);
  if (!container) return;
  require(container->to_bytes() == Bytes(bytes.begin(), bytes.end()), "a container writes back as read");
  // The subtraction is unsigned, so it fixes the order as well: sizes 10 and 11 pass, while 11 and
  // 10 wrap to a huge number and fail.
  require(container->img2.size() - container->img1.size() <= 1, "the halves differ by at most one byte");
}

void check_plain_set(std::span<const std::uint8_t> bytes) {
  auto set = decrypted::DecryptedFirmware::from_bytes(bytes);
  if (!set) return;
  const Bytes serialised = set->to_bytes();
  // Input may run on past the set. This check has to precede std::equal, which reads as many bytes
  // from the input as were serialised.
  require(serialised.size() <= bytes.size(), "a set is never longer than its input");
  require(std::equal(serialised.begin(), serialised.end(), bytes.begin()), "a set writes back as read");
  (void)set->img1.info.to_string();
  require(set->sign_contents().has_value(), "signing a plain set succeeds");
  // Read before the set is moved into encrypt, since it cannot be relied on afterwards.
  const auto version = set->version();
  auto container = Firmware::encrypt(std::make_unique<decrypted::DecryptedFirmware>(std::move(*set)), kKey);
  require(container.has_value(), "a parsed set enciphers");
  require((*container)->is_encrypted() && (*container)->version().build == version.build,
          "the container carries image 1's version");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  const std::span<const std::uint8_t> bytes(data, size);
  check_container(bytes);
  check_plain_set(bytes);
  (void)parse(bytes);
  return 0;
}

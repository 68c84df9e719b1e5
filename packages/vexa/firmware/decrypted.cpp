/*
 * Splits a plain set into three images laid end to end, re-signs the two application images and
 * enciphers them into a container. Each image's information block gives its length, and so the
 * offset where the next one starts. An Image keeps the bytes as read in data and an editable copy
 * of the header beside them; serialised joins the two, and output goes through it. The decoded
 * info is for reading: changing it does not alter the bytes written. Call sign_contents before
 * encrypting if the container is to carry new integrity values.
 */
#include "vexa/firmware/decrypted.h"

#include <fmt/format.h>

#include <algorithm>

#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"
#include "vexa/firmware/encrypted.h"

namespace vexa::firmware::decrypted {

namespace log = sorvik_utils::log;
using Kind = FirmwareError::Kind;

namespace {
constexpr std::string_view kTarget = "vexa::firmware::decrypted";

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Valid UTF-8 kept as it stands (NUL included), every other byte as \xNN.
std::string shown(std::span<const std::uint8_t> bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    // The high bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // stray continuation byte such as 0x80 matches no pattern and gets 0, which sends it to the
    // escape branch.
    const std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (len != 0 && i + len <= bytes.size() && sorvik_utils::utf8::is_valid(as_text(bytes.subspan(i, len)))) {
      out.append(as_text(bytes.subspan(i, len)));
      i += len;
    } else {
      // Only the lead byte is escaped and decoding resumes at the very next one, so the bytes C3
      // 41 come out as \xC3 followed by A.
      out += fmt::format("\\x{:02X}", lead);
      ++i;
    }
  }
  return out;
}
}  // namespace

std::expected<ProgramHeader, sorvik_utils::io::IoError> ProgramHeader::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderLength) return std::unexpected(sorvik_utils::io::IoError::unexpected_eof());
  ProgramHeader header;
  for (std::size_t k = 0; k < header.words.size(); ++k) header.words[k] = read_u32(bytes, 4 * k);
  return header;
}

Bytes ProgramHeader::to_bytes() const {
  Bytes out;
  out.reserve(kHeaderLength);
  for (auto word : words) append_u32(out, word);
  return out;
}

// Chooses word 7 so that all eight words plus the CRC wrap to zero, the condition integrity_holds
// tests. The old word 7 stays out of the sum, so repeating the call with the same CRC gives the
// same value. If the CRC and words 0 to 6 add up to 0x10, word 7 becomes 0xFFFFFFF0.
void ProgramHeader::set_integrity_value(std::uint32_t crc) {
  log::trace(kTarget, "input crc: 0x{:08x}", crc);
  std::uint32_t sum = crc;
  log::trace(kTarget, "wrapping_crc: 0x{:08x}", sum);
  for (std::size_t k = 0; k < 7; ++k) sum += words[k];
  words[7] = 0u - sum;
  log::trace(kTarget, "twos_calc: 0x{:08x}", words[7]);
}

// The fields are packed with no padding (build starts at the odd offset 7), so they are read one
// by one instead of copying the block over the struct. to_bytes must keep the same order and
// widths, which add up to 30 bytes.
std::expected<Info, sorvik_utils::io::IoError> Info::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kInfoLength) return std::unexpected(sorvik_utils::io::IoError::unexpected_eof());
  Info info;
  info.git_sha1 = read_u32(bytes, 0);
  info.major = bytes[4];
  info.minor = bytes[5];
  info.revision = bytes[6];
  info.build = read_u32(bytes, 7);
  std::copy_n(bytes.begin() + 11, 4, info.magic.begin());
  info.reserved = bytes[15];
  std::copy_n(bytes.begin() + 16, 10, info.firmware_id.begin());
  info.fw_length = read_u32(bytes, 26);
  return info;
}

Bytes Info::to_bytes() const {
  Bytes out;
  out.reserve(kInfoLength);
  append_u32(out, git_sha1);
  out.insert(out.end(), {major, minor, revision});
  append_u32(out, build);
  out.insert(out.end(), magic.begin(), magic.end());
  out.push_back(reserved);
  out.insert(out.end(), firmware_id.begin(), firmware_id.end());
  append_u32(out, fw_length);
  return out;
}

std::string Info::to_string() const {
  return fmt::format(
      "\n\tMagic: {}\n\tFirmware ID: {}\n\tFirmware Length: {} bytes\n\tGit Hash: 0x{:08x}\n\tVersion: {}.{}.{}, Build {}",
      shown(magic), shown(firmware_id), fw_length, git_sha1, major, minor, revision, build);
}

Result<std::pair<Image, std::size_t>> Image::try_from_start(std::span<const std::uint8_t> bytes, std::size_t start) {
  // Testing start first keeps the unsigned subtraction from wrapping. At least 222 bytes must
  // remain, enough to reach the end of the information block.
  if (start > bytes.size() || bytes.size() - start < kInfoOffset + kInfoLength) {
    return std::unexpected(FirmwareError::of(Kind::InvalidLength));
  }
  auto header = ProgramHeader::from_bytes(bytes.subspan(start));
  auto info = Info::from_bytes(bytes.subspan(start + kInfoOffset));
  if (!header || !info) return std::unexpected(FirmwareError::of(Kind::InvalidLength));
  log::trace(kTarget, "start: {}", start);
  log::trace(kTarget, "fw_length: {}", info->fw_length);
  // The lower bound guarantees the 32 header bytes that serialised overwrites and the CRC code
  // skips. The upper bound compares against what remains after start, so no sum can overflow. With
  // start 1000 and fw_length 500 the image ends at 1500, where the next one is looked for.
  if (info->fw_length < kHeaderLength || info->fw_length > bytes.size() - start) {
    return std::unexpected(FirmwareError::of(Kind::InvalidLength));
  }
  const std::size_t end = start + info->fw_length;
  log::trace(kTarget, "end: {}", end);
  Image image{Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(end)),
              *header, *info};
  return std::pair{std::move(image), end};
}

// Needs at least 32 bytes in data, which try_from_start ensures; an Image built by hand must keep
// to that too.
Bytes Image::serialised() const {
  Bytes out = data;
  const Bytes head = header.to_bytes();
  std::copy(head.begin(), head.end(), out.begin());
  return out;
}

void Image::set_integrity_value() {
  const Bytes bytes = serialised();
  // The CRC starts after the header, so storing the new word 7 does not change the sum it was
  // computed from. Only header is updated; data keeps the old word until serialised overlays it.
  const std::uint32_t crc = crc32(std::span(bytes).subspan(kHeaderLength));
  log::info(kTarget, "img integrity before: 0x{:08x}", header.words[7]);
  header.set_integrity_value(crc);
  log::info(kTarget, "img integrity after: 0x{:08x}", header.words[7]);
}

bool Image::integrity_holds() const {
  // Bytes from 32 on are the same in data and in serialised, so this agrees with
  // set_integrity_value even though data still holds the old header.
  std::uint32_t sum = crc32(std::span(data).subspan(kHeaderLength));
  for (auto word : header.words) sum += word;
  return sum == 0;
}

std::string DecryptedFirmwareMeta::debug() const {
  return fmt::format(
      "DecryptedFirmwareMeta {{ boot_start_address: {}, boot_end_address: {}, img1_start_address: {}, "
      "img1_end_address: {}, img2_start_address: {}, img2_end_address: {} }}",
      boot_start_address, boot_end_address, img1_start_address, img1_end_address, img2_start_address,
      img2_end_address);
}

// Each image's end offset is passed on as the start of the next, so one wrong length makes the
// following images fail or be read from the wrong place. Integrity words are not tested here,
// which lets a set with stale ones be loaded and then signed.
Result<DecryptedFirmware> DecryptedFirmware::from_bytes(std::span<const std::uint8_t> bytes) {
  log::trace(kTarget, "try_from: DecryptedFirmware");
  auto boot = Image::try_from_start(bytes, 0);
  if (!boot) return std::unexpected(boot.error());
  auto img1 = Image::try_from_start(bytes, boot->second);
  if (!img1) return std::unexpected(img1.error());
  auto img2 = Image::try_from_start(bytes, img1->second);
  if (!img2) return std::unexpected(img2.error());
  log::trace(kTarget, "img1_start: {}", boot->second);
  log::trace(kTarget, "img2_start: {}", img1->second);
  log::trace(kTarget, "end: {}", img2->second);
  log::trace(kTarget, "bytes.len(): {}", bytes.size());
  const Info& a = img1->first.info;
  const Info& b = img2->first.info;
  // The two application images must carry the same version, which is why version can answer from
  // image 1 alone. The boot image may have a different one, and git_sha1 is not compared.
  if (a.build != b.build || a.major != b.major || a.minor != b.minor || a.revision != b.revision) {
    return std::unexpected(FirmwareError::of(Kind::InvalidVersion));
  }
  return DecryptedFirmware(std::move(boot->first), std::move(img1->first), std::move(img2->first));
}

Bytes DecryptedFirmware::to_bytes() const {
  Bytes out = boot.serialised();
  for (const Image* image : {&img1, &img2}) {
    const Bytes part = image->serialised();
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Ends are exclusive, so each end equals the next start. Images of 1000, 2000 and 3000 bytes give
// 0 to 1000, 1000 to 3000 and 3000 to 6000.
DecryptedFirmwareMeta DecryptedFirmware::meta() const {
  const std::size_t l0 = boot.data.size();
  const std::size_t l1 = img1.data.size();
  return {0, l0, l0, l0 + l1, l0 + l1, l0 + l1 + img2.data.size()};
}

ImageVersion DecryptedFirmware::version() const {
  return {img1.info.major, img1.info.minor, img1.info.revision, img1.info.build};
}

Result<void> DecryptedFirmware::write_to_file(std::filesystem::path path) const { return write_bytes(path, to_bytes()); }

// The boot image keeps the integrity word it was read with.
Result<void> DecryptedFirmware::sign_contents() {
  img1.set_integrity_value();
  img2.set_integrity_value();
  return {};
}

std::array<std::uint8_t, 4> unit_type_of(const std::array<std::uint8_t, 10>& firmware_id) {
  std::string_view id = as_text(firmware_id);
  const auto first = id.find_first_not_of('\0');
  // Strips NUL padding at both ends, so the ten bytes of "vexa-mdp" plus two NULs compare equal to
  // the bare name. An id of NULs alone has no first character to cut from and is handled apart.
  id = first == std::string_view::npos ? std::string_view{} : id.substr(first, id.find_last_not_of('\0') - first + 1);
  // An id that is not UTF-8 names no known unit.
  if (id == "D3A" || id == "vexa-mdp") return {'m', 'd', 'p', 0};
  if (id == "vexa-hdmi") return {'h', 'd', 'm', 'i'};
  return {'n', 'o', 'n', 'e'};
}

Result<FirmwareBox> DecryptedFirmware::encrypt_owned(FirmwareBox self, std::span<const std::uint8_t> key) {
  // Takes ownership of this very object, so it stays alive until the function returns and is then
  // destroyed. The plain set is gone after a failure as well.
  const FirmwareBox consumed = std::move(self);
  log::trace(kTarget, "img_meta: {}", meta().debug());
  if (key.size() != encrypted::kKeyLength) return std::unexpected(FirmwareError::of(Kind::InvalidFormat));
  const Bytes set = to_bytes();
  Bytes body;
  // The boot image is left out of the container. With a 1024-byte boot image and a 4096-byte set,
  // first_chunk is 16 and chunks is 64, so 48 chunks, or 3072 bytes, are enciphered.
  const std::size_t first_chunk = boot.data.size() / encrypted::kChunkLength;
  const std::size_t chunks = set.size() / encrypted::kChunkLength;
  body.reserve((chunks - std::min(chunks, first_chunk)) * encrypted::kChunkLength);
  for (std::size_t i = first_chunk; i < chunks; ++i) {
    // The index counts from the start of the set, not of the body, so in the example above the
    // first body chunk uses vector 16. Whoever deciphers the body has to start from the same
    // number.
    auto chunk = encrypted::aes_encrypt(std::span(set).subspan(i * encrypted::kChunkLength, encrypted::kChunkLength),
                                        key, encrypted::chunk_iv(i));
    if (!chunk) return std::unexpected(chunk.error());
    body.insert(body.end(), chunk->begin(), chunk->end());
  }
  encrypted::EncryptionHeader header;
  header.unit_type = unit_type_of(img1.info.firmware_id);
  header.git_sha1 = img1.info.git_sha1;
  header.major = img1.info.major;
  header.minor = img1.info.minor;
  header.revision = img1.info.revision;
  header.build = img1.info.build;
  header.body_length = static_cast<std::uint32_t>(body.size());
  // Taken over the enciphered bytes, so from_bytes can check a container without the key.
  header.crc = crc32(body);
  header.reserved = 0;
  Bytes container = header.to_bytes();
  container.insert(container.end(), body.begin(), body.end());
  // Going back through from_bytes applies the same checks a file gets and divides the body into
  // the two parts EncryptedFirmware holds.
  auto parsed = encrypted::EncryptedFirmware::from_bytes(container);
  if (!parsed) return std::unexpected(parsed.error());
  return std::make_unique<encrypted::EncryptedFirmware>(std::move(*parsed));
}

}  // namespace vexa::firmware::decrypted

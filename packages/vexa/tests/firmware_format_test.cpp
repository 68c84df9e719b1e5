/*
 * Checks the two forms of a firmware file: a plain set of a boot image and two main images, and
 * the encrypted container made from it. Sets are generated in memory, parsed, signed or encrypted,
 * and compared byte by byte with what the format calls for. CRC and decryption are done here
 * directly with zlib and GnuTLS, so the library's results are not checked only against themselves.
 * File tests go through temporary folders and a few special paths that make reading or writing
 * fail.
 */
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/log.h"
#include "vexa/firmware.h"
#include "vexa/testing/firmware_images.h"

namespace vexa::firmware {
namespace {

namespace fs = std::filesystem;
using decrypted::DecryptedFirmware;
using decrypted::Info;
using decrypted::ProgramHeader;
using encrypted::EncryptedFirmware;
using encrypted::EncryptionHeader;
using Kind = FirmwareError::Kind;

// The published vectors below hold only under this key. encrypted_of() and decipher_chunk() use it
// too, so both sides of the container tests have to share it.
constexpr std::array<std::uint8_t, 16> kKey{0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                            0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

using testing::image_info;
using testing::image_set;
using testing::plain_image_set;

// The inner call yields zlib's starting value, as the library asks. An empty span gives 0, which
// the empty-body container below relies on.
std::uint32_t zlib_crc(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(::crc32(::crc32(0, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// Adds the CRC of everything after the 32-byte header to the header's words, wrapping at 32 bits.
// A signed image gives 0. The image must be at least 32 bytes long, or the subspan is invalid.
std::uint32_t integrity_sum(const Bytes& image) {
  auto header = ProgramHeader::from_bytes(image);
  std::uint32_t sum = zlib_crc(std::span(image).subspan(32));
  for (auto w : header->words) sum += w;
  return sum;
}

// A fresh folder; removed afterwards.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "vexa_image_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  // Returns the path, so a table of cases can write a file and name it in one expression. The
  // temporary stream is closed at the end of its statement, before the caller can open the file.
  fs::path write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(path / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    return path / name;
  }
  // The file must exist, since the result is used without a check.
  Bytes read(const std::string& name) const {
    auto text = sorvik_utils::fs::read_file(path / name);
    return Bytes(text->begin(), text->end());
  }
  fs::path path;
};

// Parses a plain set and encrypts it, giving the concrete type so that tests can look at the
// header and the halves. The set has to parse. When encryption fails the result is null, so
// callers assert on it first.
std::unique_ptr<EncryptedFirmware> encrypted_of(Bytes set, std::span<const std::uint8_t> key = kKey) {
  auto parsed = DecryptedFirmware::from_bytes(set);
  auto out = Firmware::encrypt(std::make_unique<DecryptedFirmware>(std::move(*parsed)), key);
  EXPECT_TRUE(out.has_value());
  if (!out) return nullptr;
  // release() hands ownership to the new pointer. The downcast holds because encrypting a plain
  // set yields a container.
  return std::unique_ptr<EncryptedFirmware>(static_cast<EncryptedFirmware*>(out->release()));
}

TEST(FirmwareRecords, ShortInputIsEndOfInputAndRecordsRoundTrip) {
  // One byte short of the 30-byte info block, and three short of the 32-byte program header.
  const Bytes short_bytes(29, 1);
  EXPECT_EQ(ProgramHeader::from_bytes(short_bytes).error().message, "failed to fill whole buffer");
  EXPECT_EQ(Info::from_bytes(short_bytes).error().message, "failed to fill whole buffer");
  EXPECT_EQ(EncryptionHeader::from_bytes(Bytes(31, 1)).error().message, "failed to fill whole buffer");

  // The bytes of each number differ, so a wrong byte order or offset shows. The length takes the
  // last four bytes of the block, 26 to 29.
  const Info info = image_info(0x01020304, 9, 0xa0b0c0d0);
  const Bytes block = info.to_bytes();
  ASSERT_EQ(block.size(), 30u);
  EXPECT_EQ(block[26], 0x04);  // fw_length little-endian at 26
  EXPECT_EQ(block[7], 0xd0);   // build little-endian at 7
  EXPECT_EQ(*Info::from_bytes(block), info);

  EncryptionHeader header;
  header.revision = 0x1234;
  header.reserved = 0xdeadbeef;
  const Bytes head = header.to_bytes();
  ASSERT_EQ(head.size(), 32u);
  // The low byte of 0x1234 comes first, so the revision is little-endian at offset 14.
  EXPECT_EQ(head[14], 0x34);
  EXPECT_EQ(*EncryptionHeader::from_bytes(head), header);
}

TEST(FirmwareInfo, TextFormShowsEveryFieldAndEscapesBytesThatAreNotText) {
  // The id field is ten bytes and its text nine, so one zero byte is printed as it stands. It is
  // appended as a character because a literal would end at it.
  EXPECT_EQ(image_info(4096, 10, 42).to_string(),
            std::string("\n\tMagic: VXFW\n\tFirmware ID: vexa-hdmi") + '\0' +
                "\n\tFirmware Length: 4096 bytes\n\tGit Hash: 0x00c0ffee\n\tVersion: 10.2.3, Build 42");
  Info odd = image_info(1, 0, 0, "ab");
  odd.magic = {0xff, 'o', 0xc3, 0xa9};  // one stray byte, then "o" and a valid "é"
  odd.firmware_id[2] = 0xc3;            // a lead byte cut short
  const std::string text = odd.to_string();
  EXPECT_NE(text.find("Magic: \\xFFo\xc3\xa9\n"), std::string::npos) << text;
  // The cut lead byte is followed by a zero, which cannot continue it, so it alone is escaped. The
  // seven zeros after it complete the ten bytes.
  EXPECT_NE(text.find(std::string("Firmware ID: ab\\xC3") + std::string(7, '\0') + "\n"), std::string::npos);
}

TEST(PlainSet, ReadsImagesByTheirLengthsAndDropsTrailingBytes) {
  Folder folder;
  // The images end at 256, 256 + 4096 = 4352 and 4352 + 1024 = 5376. The 100 bytes appended below
  // lie past that end, and the file written out again has to be 5376 bytes long without them.
  const Bytes set = plain_image_set(256, 4096, 1024);
  auto fw = open(folder.write("set.bin", [&] {
    Bytes with_tail = set;
    with_tail.resize(set.size() + 100, 0xab);
    return with_tail;
  }()));
  ASSERT_TRUE(fw.has_value());
  EXPECT_FALSE((*fw)->is_encrypted());
  EXPECT_EQ((*fw)->version(), (ImageVersion{10, 2, 3, 42}));
  // The cast relies on the is_encrypted() check above.
  const auto& plain = static_cast<const DecryptedFirmware&>(**fw);
  EXPECT_EQ(plain.meta().debug(),
            "DecryptedFirmwareMeta { boot_start_address: 0, boot_end_address: 256, img1_start_address: 256, "
            "img1_end_address: 4352, img2_start_address: 4352, img2_end_address: 5376 }");
  EXPECT_EQ((*fw)->img2_bytes(), Bytes(set.begin() + 4352, set.end()));
  ASSERT_TRUE((*fw)->write_to_file(folder.path / "out.bin").has_value());
  EXPECT_EQ(folder.read("out.bin"), set);
}

TEST(PlainSet, VersionAndLengthRules) {
  struct Case {
    const char* name;
    std::vector<Info> infos;
    std::optional<Kind> error;
  };
  // The two main images must agree in major version and build, while the boot image may have a
  // version of its own. For the length, 32 is the least accepted and 31 is refused. A length of
  // 221 passes although the info block reaches to byte 222, so the limit is the header and not the
  // block.
  const std::vector<Case> cases = {
      {"another build", {image_info(256, 1, 7), image_info(256, 10, 42), image_info(256, 10, 43)}, Kind::InvalidVersion},
      {"another major", {image_info(256, 1, 7), image_info(256, 10, 42), image_info(256, 11, 42)}, Kind::InvalidVersion},
      {"another boot version", {image_info(256, 1, 7), image_info(256, 10, 42), image_info(256, 10, 42)}, std::nullopt},
      {"fw_length 32", {image_info(32, 1, 7), image_info(256, 10, 42), image_info(256, 10, 42)}, std::nullopt},
      {"fw_length 221", {image_info(221, 1, 7), image_info(256, 10, 42), image_info(256, 10, 42)}, std::nullopt},
      {"fw_length 31", {image_info(31, 1, 7), image_info(256, 10, 42), image_info(256, 10, 42)}, Kind::InvalidLength},
  };
  for (const auto& c : cases) {
    const Bytes bytes = image_set(c.infos);
    auto set = DecryptedFirmware::from_bytes(bytes);
    if (c.error) {
      ASSERT_FALSE(set.has_value()) << c.name;
      EXPECT_EQ(set.error().kind, *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(set.has_value()) << c.name;
    EXPECT_EQ(set->img1.data.size(), 256u) << c.name;
    EXPECT_EQ(set->boot.info.fw_length, c.infos[0].fw_length) << c.name;
    // The set must give back its input exactly, the unusually short lengths included.
    EXPECT_EQ(set->to_bytes(), bytes) << c.name;
  }
  // An image reaching past the input, and inputs too short for a header and block.
  Bytes cut = plain_image_set();
  // The last image now claims one byte more than the input holds.
  cut.pop_back();
  EXPECT_EQ(DecryptedFirmware::from_bytes(cut).error().kind, Kind::InvalidLength);
  // The info block takes bytes 192 to 221, so 221 bytes are one too few to read it.
  EXPECT_EQ(DecryptedFirmware::from_bytes(Bytes(221, 0)).error().kind, Kind::InvalidLength);
  EXPECT_EQ(decrypted::Image::try_from_start(plain_image_set(), 1u << 20).error().kind, Kind::InvalidLength);
}

// Signing changes the two main images until their integrity sum is 0 and leaves the boot image
// alone. The copies taken first prove what must not change.
TEST(PlainSet, SigningSolvesTheIntegrityEquationAndIsStable) {
  sorvik_utils::log::ScopedCapture capture;
  auto set = DecryptedFirmware::from_bytes(plain_image_set());
  ASSERT_TRUE(set.has_value());
  const Bytes boot_before = set->boot_bytes();
  const Bytes info1 = set->img1.info.to_bytes();
  EXPECT_FALSE(set->img1.integrity_holds());
  ASSERT_TRUE(set->sign_contents().has_value());
  EXPECT_EQ(integrity_sum(set->img1_bytes()), 0u);
  EXPECT_EQ(integrity_sum(set->img2_bytes()), 0u);
  // The boot image does not satisfy the equation and is not expected to.
  EXPECT_NE(integrity_sum(set->boot_bytes()), 0u);
  EXPECT_TRUE(set->img1.integrity_holds() && set->img2.integrity_holds());
  EXPECT_FALSE(set->boot.integrity_holds());
  EXPECT_EQ(set->boot_bytes(), boot_before);
  const Bytes img1 = set->img1_bytes();
  // The info block at 192 to 221 must come through signing untouched, since version and length are
  // read from it.
  EXPECT_EQ(Bytes(img1.begin() + 192, img1.begin() + 222), info1);
  // A second signing must reproduce the same bytes: the earlier result may not feed into the new
  // one.
  const Bytes once = set->to_bytes();
  ASSERT_TRUE(set->sign_contents().has_value());
  EXPECT_EQ(set->to_bytes(), once);

  // The last header word is the one logged after signing, so the message is built from the image
  // itself.
  const std::string after = fmt::format("img integrity after: 0x{:08x}", set->img1.header.words[7]);
  EXPECT_GE(capture.count(after), 1u);
  std::size_t info_records = 0;
  for (const auto& r : capture.records()) {
    // Filtered by target, so that records from other parts of the library do not enter the count.
    info_records += r.level == sorvik_utils::log::Level::Info && r.target == "vexa::firmware::decrypted";
  }
  EXPECT_EQ(info_records, 8u);  // before and after, two images, two runs
}

// The output must equal the published ciphertext at the same length of 64 bytes, so no padding is
// added. Four blocks also test the chaining from one block to the next.
TEST(Cipher, NistCbcAes128Vectors) {
  // SP 800-38A F.2.1
  const Bytes plain = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a,
                       0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51,
                       0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4, 0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef,
                       0xf6, 0x9f, 0x24, 0x45, 0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10};
  const Bytes cipher = {0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46, 0xce, 0xe9, 0x8e, 0x9b, 0x12, 0xe9, 0x19, 0x7d,
                        0x50, 0x86, 0xcb, 0x9b, 0x50, 0x72, 0x19, 0xee, 0x95, 0xdb, 0x11, 0x3a, 0x91, 0x76, 0x78, 0xb2,
                        0x73, 0xbe, 0xd6, 0xb8, 0xe3, 0xc1, 0x74, 0x3b, 0x71, 0x16, 0xe6, 0x9e, 0x22, 0x22, 0x95, 0x16,
                        0x3f, 0xf1, 0xca, 0xa1, 0x68, 0x1f, 0xac, 0x09, 0x12, 0x0e, 0xca, 0x30, 0x75, 0x86, 0xe1, 0xa7};
  std::array<std::uint8_t, 16> iv{};
  // The vector for this example is the bytes 0 to 15 in order.
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(i);
  auto out = encrypted::aes_encrypt(plain, kKey, iv);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, cipher);
}

TEST(Cipher, RefusesBadArguments) {
  const Bytes block(16, 0);
  struct Case {
    const char* name;
    std::size_t data, key, iv;
  };
  // Each case breaks one size and keeps the other two valid, so the refusal can be put down to
  // that size. 528 is 33 whole blocks, so only the upper limit can refuse it, and a 32-byte key
  // would suit AES-256 but not this cipher.
  for (const Case& c : {Case{"data not a multiple of 16", 17, 16, 16}, Case{"data over 512", 528, 16, 16},
                        Case{"short key", 16, 15, 16}, Case{"long key", 16, 32, 16}, Case{"short vector", 16, 16, 8}}) {
    auto out = encrypted::aes_encrypt(Bytes(c.data, 1), Bytes(c.key, 2), Bytes(c.iv, 3));
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().kind, Kind::InvalidFormat) << c.name;
  }
  // The limit of 512 is itself allowed, and empty input is a success with empty output.
  EXPECT_EQ(encrypted::aes_encrypt(Bytes(512, 1), kKey, block)->size(), 512u);
  EXPECT_TRUE(encrypted::aes_encrypt({}, kKey, block)->empty());
}

// Literal bytes, so a vector of another byte order or width fails here even though the container
// tests decipher with the same function.
TEST(Cipher, ChunkVectorIsTheIndexAsSixteenLittleEndianBytes) {
  using Iv = std::array<std::uint8_t, 16>;
  struct Case {
    std::size_t index;
    Iv iv;
  };
  // Indexes 4 and 131 are the first and last chunks deciphered in the container test that follows.
  // 0x0102 shows the low byte going first, and SIZE_MAX fills the lower eight bytes while the
  // upper eight stay zero.
  for (const Case& c : {
           Case{0, Iv{}},
           Case{4, Iv{0x04}},
           Case{131, Iv{0x83}},
           Case{0x0102, Iv{0x02, 0x01}},
           Case{0x0102030405060708, Iv{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
           Case{SIZE_MAX, Iv{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
       }) {
    EXPECT_EQ(encrypted::chunk_iv(c.index), c.iv) << "index 0x" << std::hex << c.index;
  }
}

// Deciphers one chunk of a container body with GnuTLS directly.
Bytes decipher_chunk(std::span<const std::uint8_t> chunk, std::size_t index) {
  // The index counts 64-byte chunks from the start of the plain set, not from the start of the
  // container's body; a wrong index gives a wrong first block.
  auto iv = encrypted::chunk_iv(index);
  // GnuTLS takes a pointer to non-const data, so the constant key is copied.
  std::array<std::uint8_t, 16> key = kKey;
  gnutls_datum_t k{key.data(), 16};
  gnutls_datum_t v{iv.data(), 16};
  gnutls_cipher_hd_t h = nullptr;
  // A new handle for each chunk starts the chaining afresh from that chunk's own vector.
  EXPECT_GE(gnutls_cipher_init(&h, GNUTLS_CIPHER_AES_128_CBC, &k, &v), 0);
  Bytes out(chunk.size());
  EXPECT_GE(gnutls_cipher_decrypt2(h, chunk.data(), chunk.size(), out.data(), out.size()), 0);
  gnutls_cipher_deinit(h);
  return out;
}

TEST(Container, EncryptingAPlainSetGivesAParsedDeterministicContainer) {
  sorvik_utils::log::ScopedCapture capture;
  const Bytes set = plain_image_set();
  auto container = encrypted_of(set);
  ASSERT_TRUE(container);
  EXPECT_TRUE(container->is_encrypted());
  // The set is 256 + 4096 + 4096 = 8448 bytes, and the body leaves out the 256 boot bytes.
  EXPECT_EQ(container->header.body_length, 8192u);
  EXPECT_EQ(container->img1.size(), 4096u);
  EXPECT_EQ(container->img2.size(), 4096u);
  EXPECT_EQ(container->version(), DecryptedFirmware::from_bytes(set)->version());
  EXPECT_EQ(container->header.magic, encrypted::kMagic);
  EXPECT_EQ(container->header.unit_type, (std::array<std::uint8_t, 4>{'h', 'd', 'm', 'i'}));
  EXPECT_EQ(container->header.git_sha1, 0x00c0ffeeu);
  EXPECT_EQ(container->header.reserved, 0u);
  // Two encryptions of the same set match byte for byte, because the vectors come from the chunk
  // index and nothing is random.
  EXPECT_EQ(container->to_bytes(), encrypted_of(set)->to_bytes());
  // Chunk 4 (bytes 256..319, image 1's header) is the first; each chunk is its own CBC message.
  const Bytes body = container->img1;
  EXPECT_EQ(decipher_chunk(std::span(body).first(64), 4), Bytes(set.begin() + 256, set.begin() + 320));
  // 8448 / 64 = 132 chunks, so the last one has index 131 and covers the final 64 bytes.
  EXPECT_EQ(decipher_chunk(std::span(container->img2).last(64), 131), Bytes(set.end() - 64, set.end()));
  // The count covers the whole test, so another call to encrypted_of() here would change it.
  EXPECT_EQ(capture.count(std::string("img_meta: ") + DecryptedFirmware::from_bytes(set)->meta().debug()), 2u);  // two encryptions
}

TEST(Container, ChunksFollowTheSetNotTheImages) {
  // L0 = 250: chunk 3 carries the boot image's last 58 bytes; total 4442 drops its last 26 bytes.
  const Bytes set = plain_image_set(250, 2048, 2144);
  auto container = encrypted_of(set);
  ASSERT_TRUE(container);
  // 4442 / 64 is 69 whole chunks. Encryption begins with chunk 250 / 64 = 3, which leaves 66
  // chunks or 4224 bytes.
  EXPECT_EQ(container->header.body_length, (4442u / 64 - 3) * 64);
  // The container's two parts are halves of the body, 2112 bytes each, and do not match the images
  // of 2048 and 2144 bytes. They are joined so that chunks can be taken from either end.
  const Bytes body = [&] {
    Bytes b = container->img1;
    b.insert(b.end(), container->img2.begin(), container->img2.end());
    return b;
  }();
  // Chunk 3 covers bytes 192 to 255: the last 58 bytes of the boot image, then the first 6 of
  // image 1.
  EXPECT_EQ(decipher_chunk(std::span(body).first(64), 3), Bytes(set.begin() + 192, set.begin() + 256));
  // The last chunk is 68, bytes 4352 to 4415; the 26 bytes after it are not in the body.
  EXPECT_EQ(decipher_chunk(std::span(body).last(64), 4442 / 64 - 1),
            Bytes(set.begin() + (4442 / 64 - 1) * 64, set.begin() + (4442 / 64) * 64));
}

// The container's unit type is worked out from the firmware id in image 1. An id that is not
// recognised gives "none" and is no error.
TEST(Container, UnitTypeFromImageOnesId) {
  struct Case {
    std::array<std::uint8_t, 10> id;
    std::array<std::uint8_t, 4> unit_type;
  };
  // Places the text at an offset in a zeroed ten-byte field, so text and offset together must not
  // exceed ten.
  auto id = [](std::string_view text, std::size_t at = 0) {
    std::array<std::uint8_t, 10> out{};
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
  };
  const std::array<std::uint8_t, 4> none{'n', 'o', 'n', 'e'}, mdp{'m', 'd', 'p', 0}, hdmi{'h', 'd', 'm', 'i'};
  // D3A is recognised after two leading zeros, but an extra letter after vexa-hdmi spoils the
  // match. Bytes that are not valid text give "none" even where D3A comes before them.
  for (const Case& c : {Case{id("vexa-hdmi"), hdmi}, Case{id("vexa-mdp"), mdp}, Case{id("D3A", 2), mdp},
                        Case{id(""), none}, Case{id("vexa-hdmiX"), none}, Case{id("D3A\xff"), none},
                        Case{id("\xc3\x28"), none}}) {
    EXPECT_EQ(decrypted::unit_type_of(c.id), c.unit_type);
  }
  Info with_mdp = image_info(4096, 10, 42, "D3A");
  // Both main images get the same info because their versions must agree. The type is then read
  // from the serialized bytes, which covers the whole path from id to header.
  auto container = encrypted_of(image_set({image_info(256, 1, 1), with_mdp, with_mdp}));
  ASSERT_TRUE(container);
  EXPECT_EQ(EncryptionHeader::from_bytes(container->to_bytes())->unit_type, mdp);
}

TEST(Container, RefusalsAndTheContainerItself) {
  auto parsed = DecryptedFirmware::from_bytes(plain_image_set());
  // The key is one byte short, and the cipher's refusal has to reach the caller of encrypt().
  auto refused = Firmware::encrypt(std::make_unique<DecryptedFirmware>(std::move(*parsed)), Bytes(15, 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::InvalidFormat);

  auto container = encrypted_of(plain_image_set());
  ASSERT_TRUE(container);
  // A container cannot be signed; signing belongs before encryption.
  EXPECT_EQ(container->sign_contents().error().kind, Kind::InvalidFormat);
  const Bytes bytes = container->to_bytes();
  // Encrypting a container hands it back unchanged, and the empty key shows that no cipher runs.
  // The bytes are saved beforehand because the container is moved away here.
  auto again = Firmware::encrypt(std::move(container), Bytes{});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(static_cast<const EncryptedFirmware&>(**again).to_bytes(), bytes);
  // A null pointer is answered with an error.
  EXPECT_FALSE(Firmware::encrypt(nullptr, kKey).has_value());
}

TEST(Container, ParsingChecksMagicThenLengthThenCrc) {
  const Bytes good = encrypted_of(plain_image_set())->to_bytes();
  // Changes one byte in a copy, so the good container stays usable for the next case.
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes long_one = good;
  long_one.push_back(0);
  struct Case {
    const char* name;
    Bytes bytes;
    Kind kind;
  };
  // The order shows in the third row, which has both a wrong magic and a wrong length and must
  // report the magic. Byte 100 lies in the body after the 32-byte header, so flipping a bit there
  // upsets only the CRC.
  const std::vector<Case> cases = {
      {"short", Bytes(good.begin(), good.begin() + 31), Kind::InvalidLength},
      {"magic", with(3, 1), Kind::InvalidMagic},
      {"magic before length", [&] { Bytes b = long_one; b[0] = 'x'; return b; }(), Kind::InvalidMagic},
      {"length", long_one, Kind::InvalidLength},
      {"crc", with(100, static_cast<std::uint8_t>(good[100] ^ 1)), Kind::InvalidCrc},
  };
  for (const auto& c : cases) EXPECT_EQ(EncryptedFirmware::from_bytes(c.bytes).error().kind, c.kind) << c.name;

  // A container without a body is valid as long as its CRC is that of no bytes.
  EncryptionHeader empty_body;
  empty_body.crc = zlib_crc({});
  EXPECT_TRUE(EncryptedFirmware::from_bytes(empty_body.to_bytes()).has_value());
  // An odd body: the second half takes the extra byte; revisions above 255 as they stand.
  EncryptionHeader odd;
  odd.revision = 300;
  odd.body_length = 3;
  const Bytes body{1, 2, 3};
  odd.crc = zlib_crc(body);
  Bytes bytes = odd.to_bytes();
  bytes.insert(bytes.end(), body.begin(), body.end());
  auto parsed = EncryptedFirmware::from_bytes(bytes);
  ASSERT_TRUE(parsed.has_value());
  // Three bytes split at 3 / 2 = 1, so the first half gets one byte and the second two.
  EXPECT_EQ(parsed->img1, Bytes{1});
  EXPECT_EQ(parsed->img2, (Bytes{2, 3}));
  EXPECT_EQ(parsed->version().revision, 300u);
}

TEST(OpenFile, TellsTheFormsApartAndReportsOnlyItsThreeErrors) {
  Folder folder;
  Bytes container = encrypted_of(plain_image_set())->to_bytes();
  // The file still opens with this byte changed, so the CRC does not cover the reserved word.
  container[28] = 0x77;  // a reserved word kept as read
  Bytes flipped = container;
  // Byte 200 is in the body. Parsing alone reports such damage as a CRC error, while open() turns
  // it into the general format error.
  flipped[200] ^= 0x01;
  fs::create_directory(folder.path / "folder");
  struct Case {
    const char* name;
    fs::path path;
    std::optional<Kind> error;
    bool encrypted = false;
  };
  // A folder counts as not found, just like a missing path, and an empty file is neither of the
  // two forms. FileError is left for a file that opens but cannot be read.
  const std::vector<Case> cases = {
      {"container", folder.write("c.bin", container), std::nullopt, true},
      {"plain set", folder.write("p.bin", plain_image_set()), std::nullopt, false},
      {"flipped body byte", folder.write("f.bin", flipped), Kind::InvalidFormat},
      {"empty", folder.write("e.bin", {}), Kind::InvalidFormat},
      {"folder", folder.path / "folder", Kind::InputNotFound},
      {"missing", folder.path / "missing.bin", Kind::InputNotFound},
      // Opens, then every read fails: the read error, whoever runs the test.
      {"unreadable", "/proc/self/mem", Kind::FileError},
  };
  for (const auto& c : cases) {
    auto fw = open(c.path);
    if (c.error) {
      ASSERT_FALSE(fw.has_value()) << c.name;
      EXPECT_EQ(fw.error().kind, *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(fw.has_value()) << c.name;
    EXPECT_EQ((*fw)->is_encrypted(), c.encrypted) << c.name;
  }
  auto fw = open(folder.path / "c.bin");
  ASSERT_TRUE((*fw)->write_to_file(folder.path / "back.bin").has_value());
  // Written back, the container equals the file that was read, the altered reserved byte included.
  EXPECT_EQ(folder.read("back.bin"), container);
  EXPECT_TRUE(open(folder.path / "missing.bin").error().to_string() == "Input firmware file not found");
}

TEST(WriteFile, HonoursTheUmaskAndReportsFileErrors) {
  Folder folder;
  auto fw = parse(plain_image_set());
  ASSERT_TRUE(fw.has_value());
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test. With 027 the usual 0666 for a new file becomes 0640.
  const mode_t previous = ::umask(027);
  auto written = (*fw)->write_to_file(folder.path / "set.bin");
  ::umask(previous);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(fs::status(folder.path / "set.bin").permissions(), fs::perms(0640));
  // An existing file is truncated to the set's length.
  folder.write("long.bin", Bytes(20000, 9));
  // The old file has 20000 bytes and the set 8448, so a write without truncation would leave a
  // tail behind.
  ASSERT_TRUE((*fw)->write_to_file(folder.path / "long.bin").has_value());
  EXPECT_EQ(folder.read("long.bin"), plain_image_set());

  // The parent folder does not exist, so opening the file fails. The message stays general, and
  // the cause is kept in the attached I/O error.
  auto failed = (*fw)->write_to_file(folder.path / "no" / "such.bin");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::FileError);
  EXPECT_EQ(failed.error().to_string(), "Firmware file error");
  EXPECT_EQ(failed.error().io->kind, sorvik_utils::io::ErrorKind::NotFound);
  // A device that takes no bytes.
  auto full = (*fw)->write_to_file("/dev/full");
  // Opening /dev/full works and writing to it fails for lack of space, so the error has to come
  // from the write itself.
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, Kind::FileError);
}

}  // namespace
}  // namespace vexa::firmware

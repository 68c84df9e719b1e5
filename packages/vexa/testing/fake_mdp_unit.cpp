/*
 * Plays the dongle's end of the management protocol. The responder passes each bus transaction to
 * answer(), which splits it by address into raw EDID memory access and management requests. A
 * management request meets scripted bus failures first, then probe handling, then the frame check,
 * and is recorded before its status is settled. Only a request still at status 0xA5 reaches
 * perform(), which carries out the effect and may turn the status into 0xA7. The capability byte
 * decides framing, the form of the check byte and whether reads carry a status. The unit's public
 * fields are both script and result, and no lock guards them.
 */
#include "vexa/testing/fake_mdp_unit.h"

#include <algorithm>
#include <cerrno>

namespace vexa::testing {
namespace fake_mdp {

constexpr std::uint8_t kMgmt = 0x7D;
constexpr std::uint8_t kEdidMemory = 0x50;

// Sizes the zero-filled answer a request gets when it is not performed, so a refused read keeps
// its usual length. Ops that return no data give 0.
std::size_t answer_length(MgmtOp op) {
  switch (op) {
    case MgmtOp::Probe: return 9;
    case MgmtOp::Version:
    case MgmtOp::AltVersion: return 20;
    case MgmtOp::BootVersion:
    case MgmtOp::ReadEdid:
    case MgmtOp::ReadFactory: return 8;
    case MgmtOp::Unique: return 16;
    default: return 0;
  }
}

// Copies `length` bytes of `memory` from `offset`, zeros past its end.
FakeMdpUnit::Bytes read_memory(std::span<const std::uint8_t> memory, std::size_t offset, std::size_t length) {
  // Starting from zeros makes a read across the end well defined: 8 bytes from offset 252 of a
  // 256-byte memory give four stored bytes and four zeros.
  FakeMdpUnit::Bytes out(length, 0);
  for (std::size_t i = 0; i < length && offset + i < memory.size(); ++i) out[i] = memory[offset + i];
  return out;
}

// Bytes that would land past the end are dropped without an error, so 8 bytes at offset 252 of 256
// store only the first four.
void write_memory(std::span<std::uint8_t> memory, std::size_t offset, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size() && offset + i < memory.size(); ++i) memory[offset + i] = bytes[i];
}

// `at` must hold at least four bytes; 0xAB1 is stored as B1 0A 00 00.
void put_le32(std::span<std::uint8_t> at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace fake_mdp


FakeMdpUnit::FakeMdpUnit() : factory(16 * 64, 0) {
  // Status 0x08 has the value 1 in bits 3 and 4, the image number that RebootAlt reads and swaps.
  version = version_answer(1, 4, 2, 3021, 0xAB1, "R2", 0x08);
  alt_version = version_answer(1, 5, 0, 3100, 0xBEEF, "R2", 0x08);
  boot_version = {0x78, 0x56, 0x34, 0x12, 1, 0, 3, 7};
  for (std::size_t i = 0; i < unique.size(); ++i) unique[i] = static_cast<std::uint8_t>(i + 1);
}

// Bytes 0-3 hold the hash, 4-6 the version, 7-10 the build, 11-14 the hardware revision and 19 the
// status; 15-18 stay zero. Revision text is cut at four characters and a shorter one is
// zero-padded.
std::array<std::uint8_t, 20> FakeMdpUnit::version_answer(std::uint8_t major, std::uint8_t minor, std::uint8_t revision,
                                                         std::uint32_t build, std::uint32_t git_sha1,
                                                         std::string_view hardware_revision, std::uint8_t status) {
  std::array<std::uint8_t, 20> answer{};
  fake_mdp::put_le32(std::span(answer).subspan(0, 4), git_sha1);
  answer[4] = major;
  answer[5] = minor;
  answer[6] = revision;
  fake_mdp::put_le32(std::span(answer).subspan(7, 4), build);
  std::copy_n(hardware_revision.begin(), std::min<std::size_t>(hardware_revision.size(), 4), answer.begin() + 11);
  answer[19] = status;
  return answer;
}

std::vector<FakeMdpUnit::Request> FakeMdpUnit::requests_of(MgmtOp op) const {
  std::vector<Request> out;
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(out), [op](const Request& r) { return r.op == op; });
  return out;
}

// The unit must already be owned by a shared_ptr, since shared_from_this() throws otherwise.
FakeMdpUnit::RecordingBuses::Responder FakeMdpUnit::responder() {
  return [unit = shared_from_this()](const RecordingBuses::Transaction& t) { return unit->answer(t); };
}

// Bit 0 of the capability byte frames every op. With it clear, as in 0x98, the two factory ops are
// still framed.
bool FakeMdpUnit::framed_for(MgmtOp op) const {
  return (api_cap & 0x01) != 0 || op == MgmtOp::ReadFactory || op == MgmtOp::WriteFactory;
}

FakeMdpUnit::RecordingBuses::Reply FakeMdpUnit::answer(const RecordingBuses::Transaction& t) {
  if (silent) return std::unexpected(ENXIO);
  // EDID memory transactions branch off here, so they are not recorded in `requests` and use up no
  // scripted failures or statuses.
  if (t.write_address == fake_mdp::kEdidMemory) return answer_edid_memory(t);
  if (t.write_address != fake_mdp::kMgmt || t.written.empty()) return std::unexpected(ENXIO);
  const auto op = device::mdp::constants::op_from_code(t.written[0]);
  if (!op) return std::unexpected(EIO);
  // A scripted failure is spent before decoding, so the failed request does not appear in
  // `requests`.
  if (auto failures = failing.find(*op); failures != failing.end() && failures->second > 0) {
    --failures->second;
    return std::unexpected(EREMOTEIO);
  }
  // Probes bypass framing: the reply has neither status nor check byte. Probes sent while the unit
  // is away count down and are not recorded.
  if (*op == MgmtOp::Probe) {
    if (away_probes_ > 0) {
      --away_probes_;
      return std::unexpected(ENXIO);
    }
    requests.push_back({MgmtOp::Probe, Bytes(t.written.begin() + 1, t.written.end()), false});
    Bytes reply(signature.begin(), signature.end());
    // The signature is padded or cut to 8 bytes, which keeps the capability byte at index 8.
    reply.resize(8, 0);
    reply.push_back(api_cap);
    return reply;
  }

  // Bit 6 selects the inverted XOR: bytes 01 02 check to 03 normally and to FC when inverted.
  const bool inverse = (api_cap & 0x40) != 0;
  const auto check_of = [inverse](std::span<const std::uint8_t> bytes) {
    std::uint8_t check = 0;
    for (const auto b : bytes) check ^= b;
    return inverse ? static_cast<std::uint8_t>(~check) : check;
  };
  Request request{*op, {}, framed_for(*op)};
  std::uint8_t status = 0xA5;
  if (request.framed) {
    // A frame is op, payload length, payload and check byte, hence the 3 extra bytes: a 2-byte
    // payload makes a 5-byte frame. A frame of the wrong length is recorded with an empty payload
    // and gets 0xA6, as does a wrong check byte.
    const std::size_t declared = t.written.size() >= 2 ? t.written[1] : 0;
    const bool whole = t.written.size() == declared + 3;
    if (whole) request.payload.assign(t.written.begin() + 2, t.written.end() - 1);
    if (!whole || check_of(std::span(t.written).first(t.written.size() - 1)) != t.written.back()) status = 0xA6;
  } else {
    request.payload.assign(t.written.begin() + 1, t.written.end());
  }
  requests.push_back(request);

  // Order matters: an unsupported op or a bad frame leaves the scripted statuses unspent for a
  // later request. A scripted 0xA5 lets the request run as usual.
  if (status == 0xA5 && std::find(unsupported.begin(), unsupported.end(), *op) != unsupported.end()) status = 0xA8;
  if (auto scripted = statuses.find(*op); status == 0xA5 && scripted != statuses.end() && !scripted->second.empty()) {
    status = scripted->second.front();
    scripted->second.pop_front();
  }
  Bytes data(fake_mdp::answer_length(*op), 0);
  if (status == 0xA5) {
    if (auto performed = perform(request, status)) data = std::move(*performed);
  }
  // Without framing there is no room for a status, so a refused request shows only as zeros or as
  // an empty reply.
  if (!request.framed) return data;

  const bool read_op = *op == MgmtOp::Version || *op == MgmtOp::Unique || *op == MgmtOp::AltVersion ||
                       *op == MgmtOp::BootVersion || *op == MgmtOp::ReadEdid || *op == MgmtOp::ReadFactory;
  Bytes reply;
  // Reads carry a status only when bit 7 is set, while other ops always do. With 0x99 a version
  // reply is 1 + 20 + 1 = 22 bytes.
  if ((api_cap & 0x80) != 0 || !read_op) reply.push_back(status);
  reply.insert(reply.end(), data.begin(), data.end());
  reply.push_back(check_of(reply));
  // XOR with a nonzero value guarantees a mismatch. The request has already taken effect by now,
  // so repeating it after a damaged reply performs it again.
  if (damaged_replies > 0) {
    --damaged_replies;
    reply.back() ^= 0x5A;
  }
  return reply;
}

// The first written byte is the start offset. A transaction that also reads returns memory from
// there; one that does not stores the remaining written bytes.
FakeMdpUnit::RecordingBuses::Reply FakeMdpUnit::answer_edid_memory(const RecordingBuses::Transaction& t) {
  if (t.written.empty()) return std::unexpected(EIO);
  const std::size_t offset = t.written[0];
  if (t.read_length > 0) return fake_mdp::read_memory(edid, offset, t.read_length);
  if (!ignores_edid_writes) fake_mdp::write_memory(edid, offset, std::span(t.written).subspan(1));
  return Bytes{};
}

// An empty Bytes means done with no data. Leaving the switch by `break`, for a payload of the
// wrong size or an op without a case, sets 0xA7 and returns nullopt; `status` is otherwise
// untouched.
std::optional<FakeMdpUnit::Bytes> FakeMdpUnit::perform(const Request& request, std::uint8_t& status) {
  const auto& payload = request.payload;
  // The address is most significant byte first: 01 40 means 320, the start of slot 5. Callers
  // check the payload size before calling, because the lambda indexes it directly.
  const auto factory_address = [&] { return static_cast<std::size_t>(payload[0]) << 8 | payload[1]; };
  switch (request.op) {
    case MgmtOp::Version: return Bytes(version.begin(), version.end());
    case MgmtOp::AltVersion: return Bytes(alt_version.begin(), alt_version.end());
    case MgmtOp::BootVersion: return Bytes(boot_version.begin(), boot_version.end());
    case MgmtOp::Unique: return Bytes(unique.begin(), unique.end());
    case MgmtOp::ReadEdid:
      if (payload.size() != 2) break;
      return fake_mdp::read_memory(edid, payload[0], 8);
    case MgmtOp::WriteEdid:
      if (payload.empty()) break;
      if (!ignores_edid_writes) fake_mdp::write_memory(edid, payload[0], std::span(payload).subspan(1));
      return Bytes{};
    case MgmtOp::StoreEdid: ++edid_stores; return Bytes{};
    case MgmtOp::ClearEdid: edid.fill(0); return Bytes{};
    case MgmtOp::ReadFactory:
      if (payload.size() != 3) break;
      return fake_mdp::read_memory(factory, factory_address(), 8);
    case MgmtOp::WriteFactory:
      if (payload.size() < 2) break;
      fake_mdp::write_memory(factory, factory_address(), std::span(payload).subspan(2));
      return Bytes{};
    case MgmtOp::StoreFactory: ++factory_stores; return Bytes{};
    case MgmtOp::RebootAlt: {
      // The other image runs now: swap the image bits 1 and 2 of the status byte.
      const std::uint8_t image = (version[19] >> 3) & 0x03;
      // 3 - image turns 1 into 2 and back, so status 0x08 becomes 0x10 with the other bits kept.
      // The values 0 and 3 stay as they are. The hook below runs after this and sees the new
      // image.
      if (image == 1 || image == 2) version[19] = static_cast<std::uint8_t>((version[19] & ~0x18) | ((3 - image) << 3));
      away_probes_ = probes_while_rebooting;
      if (on_reboot) on_reboot();
      return Bytes{};
    }
    case MgmtOp::Reboot:
      away_probes_ = probes_while_rebooting;
      if (on_reboot) on_reboot();
      return Bytes{};
    case MgmtOp::Hotplug:
      if (payload.empty()) break;
      if (on_hotplug) on_hotplug(payload[0]);
      return Bytes{};
    case MgmtOp::Light: return Bytes{};
    default: break;
  }
  status = 0xA7;
  return std::nullopt;
}

platform::iokit::i2c::Bus SimulatedMdpBuses::add_bus(std::string connector, int adapter,
                                                   std::shared_ptr<FakeMdpUnit> unit) {
  platform::iokit::i2c::Bus bus{std::move(connector), adapter, "/dev/i2c-" + std::to_string(adapter)};
  // A null unit has no responder to ask for, so the bus is added with an empty one.
  buses->add_bus(bus, unit ? unit->responder() : platform::iokit::i2c::RecordingBuses::Responder{});
  return bus;
}

}  // namespace vexa::testing

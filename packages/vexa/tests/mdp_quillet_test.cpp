/*
 * Drives a QuilletDevice against a simulated unit and checks the bytes sent, the retries, the
 * warnings, the pauses and the device state that results. Faults are set on the fake unit, and the
 * outcome is read from the bus record, the unit's own request list, the captured log or the
 * simulated clock. The capability byte learned by a probe decides framing, status byte, check form
 * and chunk size, so a test probes with the wanted byte before it makes other requests. Loops that
 * need a device build a new one for each row, so faults and traffic do not carry over.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sorvik_utils/log.h"
#include "vexa/device/mdp/quillet.h"
#include "vexa/testing/fake_mdp_unit.h"

namespace vexa::device::mdp::quillet_tests {
namespace {

using namespace std::chrono_literals;
using constants::MgmtOp;
using platform::iokit::i2c::Bytes;
using platform::iokit::i2c::RecordingBuses;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using Kind = MdpError::Kind;
using Request = testing::FakeMdpUnit::Request;

// One fake unit on one connector bus, and the endpoint that talks to it.
struct Endpoint {
  // Members are initialised in this order and depend on it: the bus needs the simulation and the
  // unit, and the device needs the simulation and the bus.
  testing::SimulatedMdpBuses sim;
  std::shared_ptr<testing::FakeMdpUnit> unit = std::make_shared<testing::FakeMdpUnit>();
  platform::iokit::i2c::Bus bus = sim.add_bus("card0-DP-1", 5, unit);
  QuilletDevice device{i2c::I2CInterface(sim.system(), bus)};

  // Probes a unit that reports `api_cap`, then forgets the probe's traffic.
  explicit Endpoint(std::uint8_t api_cap = 0x99) {
    unit->api_cap = api_cap;
    // An ASSERT returns from its function, which a constructor does not permit, so a failed probe
    // is reported here but the test goes on.
    EXPECT_TRUE(device.probe());
    forget();
  }
  // Clears both records of past requests together, so later counts start from zero. The clock's
  // list of sleeps is kept, so tests that compare whole sleep lists rely on the constructor's
  // probe not pausing.
  void forget() {
    sim.buses->clear_transactions();
    unit->requests.clear();
  }
  std::vector<RecordingBuses::Transaction> traffic() const { return sim.buses->transactions(); }
};

// Keeps the messages of exactly this level in the order they were logged, so comparing the result
// with a list checks count, order and text at once.
std::vector<std::string> lines(const ScopedCapture& capture, Level level) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

TEST(QuilletFraming, WorkedFramesByteForByte) {
  struct Case {
    MgmtOp op;
    Bytes payload;
    std::uint8_t api_cap;
    Bytes frame;
  };
  // A frame is the op, the payload length, the payload and a check byte, which is the XOR of
  // everything before it: 0x32 ^ 0x02 ^ 0x10 ^ 0x08 = 0x28. Bit 6 of the capability byte (0x40)
  // inverts the check, so the same request ends in 0xD7.
  const Case cases[] = {
      {MgmtOp::Version, {}, 0x01, {0x02, 0x00, 0x02}},
      {MgmtOp::Version, {}, 0x41, {0x02, 0x00, 0xFD}},
      {MgmtOp::ReadEdid, {0x10, 0x08}, 0x01, {0x32, 0x02, 0x10, 0x08, 0x28}},
      {MgmtOp::ReadEdid, {0x10, 0x08}, 0x41, {0x32, 0x02, 0x10, 0x08, 0xD7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quillet::frame_request(c.op, c.payload, c.api_cap), c.frame);
    // The same bytes go to the management endpoint (7-bit 0x7D).
    Endpoint endpoint(c.api_cap);
    // The size of this buffer is the number of data bytes expected back. For ReadEdid it has to
    // agree with the length in the payload, 0x08.
    std::vector<std::uint8_t> answer(c.op == MgmtOp::Version ? 20 : 8);
    ASSERT_TRUE(endpoint.device.mgmt_request_errorcheck(c.op, c.payload, answer));
    // Request and reply form a single bus transaction, so one entry holds both the written frame
    // and the read.
    ASSERT_EQ(endpoint.traffic().size(), 1u);
    EXPECT_EQ(endpoint.traffic()[0].write_address, 0x7D);
    EXPECT_EQ(endpoint.traffic()[0].read_address, 0x7D);
    EXPECT_EQ(endpoint.traffic()[0].written, c.frame);
  }
}

TEST(QuilletFraming, ReplyLengthsFollowTheStatusBit) {
  struct Case {
    MgmtOp op;
    std::size_t answer;
    std::uint8_t api_cap;
    std::size_t reply;
  };
  // A reply is an optional status byte, the data and one check byte. Version with 20 data bytes is
  // 21 long without a status and 22 with one. Reboot has a status byte in either case, so it stays
  // at 2.
  const Case cases[] = {
      {MgmtOp::Version, 20, 0x01, 21},  // the read operations carry no status byte unless bit 7 says so
      {MgmtOp::Version, 20, 0x81, 22},
      {MgmtOp::Reboot, 0, 0x01, 2},
      {MgmtOp::Reboot, 0, 0x81, 2},
      {MgmtOp::ReadFactory, 8, 0x01, 9},
  };
  for (const auto& c : cases) {
    Endpoint endpoint(c.api_cap);
    std::vector<std::uint8_t> answer(c.answer);
    // ReadFactory takes a two-byte address and a length, and that length must match the 8-byte
    // answer of its row.
    const Bytes payload = c.op == MgmtOp::ReadFactory ? Bytes{0, 0, 8} : Bytes{};
    ASSERT_TRUE(endpoint.device.mgmt_request_errorcheck(c.op, payload, answer)) << constants::debug(c.op);
    EXPECT_EQ(endpoint.traffic().at(0).read_length, c.reply) << constants::debug(c.op);
  }
}

TEST(QuilletFraming, FaultsAreRetriedFiveTimesWithTheirWarnings) {
  using Line = std::function<std::string(int)>;
  struct Case {
    const char* what;
    std::function<void(testing::FakeMdpUnit&)> fault;
    std::optional<Kind> error;
    std::size_t transactions;
    int warned;  // attempts warned about, retry 0 upwards
    Line line;
  };
  const auto status_line = [](const char* text) -> Line {
    return [text](int retry) { return fmt::format("{}, retry={}", text, retry); };
  };
  const Line bus_line = [](int retry) { return fmt::format("I2C request failed: KernelError({}), retry={}", EREMOTEIO, retry); };
  // The list is copied into the returned function because that runs after this call has ended.
  // Each Reboot attempt uses up one entry and the unit answers normally once they are gone, so it
  // takes five entries to spoil all five attempts.
  const auto statuses = [](std::deque<std::uint8_t> s) {
    return [s](testing::FakeMdpUnit& u) { u.statuses[MgmtOp::Reboot] = s; };
  };
  // Five failed attempts end in ChecksumError whatever the cause, even for packet errors or a bus
  // that does not acknowledge; only the warnings tell the causes apart. An unsupported operation
  // ends after one transaction without a warning, since asking again would not change the answer.
  const Case cases[] = {
      {"wrong reply check each time", [](auto& u) { u.damaged_replies = 5; }, Kind::ChecksumError, 5, 5,
       [](int retry) {
         return fmt::format("Vexa mDP checksum [in] error: expected 0xA5 (non-inv: 0xA5), got 0xFF, in_status=1, "
                            "data_len=0, use_inverse=false, reply=[A5, FF], retry={}", retry);
       }},
      {"unit saw a wrong request check", statuses({0xA6, 0xA6, 0xA6, 0xA6, 0xA6}), Kind::ChecksumError, 5, 5,
       status_line("Vexa mDP checksum [out] error")},
      {"packet errors", statuses({0xA7, 0xA7, 0xA7, 0xA7, 0xA7}), Kind::ChecksumError, 5, 5,
       status_line("Vexa mDP Packet Error")},
      {"undefined status", statuses({0x42, 0x42, 0x42, 0x42, 0x42}), Kind::ChecksumError, 5, 5,
       [](int retry) { return fmt::format("Vexa mDP Unknown Error: 0x42, retry={}", retry); }},
      {"no acknowledge on the bus", [](auto& u) { u.failing[MgmtOp::Reboot] = 5; }, Kind::ChecksumError, 5, 5, bus_line},
      {"not supported is final", [](auto& u) { u.unsupported = {MgmtOp::Reboot}; }, Kind::OpNotSupported, 1, 0, {}},
      {"two faults, then done", statuses({0xA6, 0xA7}), std::nullopt, 3, 2,
       [](int retry) { return retry == 0 ? "Vexa mDP checksum [out] error, retry=0" : "Vexa mDP Packet Error, retry=1"; }},
      {"four bus failures, then done", [](auto& u) { u.failing[MgmtOp::Reboot] = 4; }, std::nullopt, 5, 4, bus_line},
  };
  for (const auto& c : cases) {
    // Capability 0x81 means framed requests, a status byte and plain checks, so the expected
    // warnings show use_inverse=false.
    Endpoint endpoint(0x81);
    c.fault(*endpoint.unit);
    // The capture starts after the constructor's probe, so it holds only what the reboot logs.
    ScopedCapture capture(Level::Warn);
    const auto result = endpoint.device.reboot();
    if (c.error) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().kind, *c.error) << c.what;
    } else {
      EXPECT_TRUE(result) << c.what;
    }
    EXPECT_EQ(endpoint.traffic().size(), c.transactions) << c.what;
    std::vector<std::string> expected;
    // Warnings count from retry 0, and a last attempt that succeeds logs none: four bus failures
    // give retries 0 to 3 over five transactions.
    for (int retry = 0; retry < c.warned; ++retry) expected.push_back(c.line(retry));
    EXPECT_EQ(lines(capture, Level::Warn), expected) << c.what;
    EXPECT_TRUE(endpoint.sim.clock->sleeps().empty()) << c.what << ": framed retries do not pause";
  }
}

TEST(QuilletFraming, InvertedChecksAreExpectedOfRepliesToo) {
  Endpoint endpoint(0xC1);  // framed, status byte, inverted checks
  // One damaged reply leaves the second attempt to succeed, which accounts for the two
  // transactions counted at the end.
  endpoint.unit->damaged_replies = 1;
  ScopedCapture capture(Level::Warn);
  ASSERT_TRUE(endpoint.device.reboot());
  // With no data the check covers the status byte alone: 0xA5 stays 0xA5 plain and becomes 0x5A
  // inverted, and the warning reports both values.
  EXPECT_EQ(lines(capture, Level::Warn),
            (std::vector<std::string>{"Vexa mDP checksum [in] error: expected 0x5A (non-inv: 0xA5), got 0x00, in_status=1, "
                                      "data_len=0, use_inverse=true, reply=[A5, 00], retry=0"}));
  EXPECT_EQ(endpoint.traffic().size(), 2u);
}

TEST(QuilletProbe, SignatureAndCapabilityByteSetStateAndRequestForm) {
  struct Case {
    const char* signature;
    std::uint8_t api_cap;
    QuilletState state;
    std::uint8_t chunk;
  };
  // Either four-letter prefix is accepted, and the second half of the signature decides the state.
  // The chunk is 8 only where bits 0x10 and 0x08 of the capability byte are both set, as in 0x19
  // and 0x18; one of them alone, as in 0x09 or 0x10, gives 4.
  const Case cases[] = {
      {"VexaBoot", 0x19, QuilletState::Bootloader, 8},
      {"VexaHw10", 0x09, QuilletState::Present, 4},
      {"QullHw10", 0x18, QuilletState::Present, 8},
      {"QullBoot", 0x10, QuilletState::Bootloader, 4},
  };
  for (const auto& c : cases) {
    Endpoint endpoint;
    endpoint.unit->signature = c.signature;
    endpoint.unit->api_cap = c.api_cap;
    ASSERT_TRUE(endpoint.device.probe()) << c.signature;
    EXPECT_EQ(endpoint.device.state, c.state) << c.signature;
    EXPECT_EQ(endpoint.device.api_cap, c.api_cap) << c.signature;
    EXPECT_EQ(endpoint.device.chunk_size, c.chunk) << c.signature;
    // A probe is a legacy request whatever the earlier capability byte said.
    ASSERT_EQ(endpoint.traffic().size(), 1u);
    EXPECT_EQ(endpoint.traffic()[0].written, Bytes{0x01});
    // Eight signature bytes and the capability byte, with no check byte in this form.
    EXPECT_EQ(endpoint.traffic()[0].read_length, 9u);
    // The capability byte chooses the form of what follows.
    endpoint.forget();
    ASSERT_TRUE(endpoint.device.version());
    // A framed request without payload is op, length 0 and check; a legacy one is the op alone.
    EXPECT_EQ(endpoint.traffic()[0].written.size(), (c.api_cap & 0x01) ? 3u : 1u) << c.signature;
  }
}

TEST(QuilletProbe, AWrongSignatureIsTriedAgainAndAFailedProbeChangesNothing) {
  struct Case {
    const char* what;
    std::vector<RecordingBuses::Reply> scripted;  // answered before the unit itself
    bool silent;
    std::optional<MdpError> error;
    std::size_t transactions;
  };
  // Nine bytes like a real probe answer, with a capability byte of 0x01 that must not be taken
  // over from a unit whose signature does not match.
  const Bytes stranger = {'D', 'E', 'L', 'L', 'M', 'O', 'N', '1', 0x01};
  // A probe makes at most three requests, and the last failure decides the error: two strangers
  // followed by silence report ENXIO, not NoDevice.
  const Case cases[] = {
      {"a stranger once, then the unit", {stranger}, false, std::nullopt, 2},
      {"a stranger twice, then the unit", {stranger, stranger}, false, std::nullopt, 3},
      {"a stranger three times", {stranger, stranger, stranger}, false, MdpError::of(Kind::NoDevice), 3},
      {"no acknowledge", {}, true, MdpError::kernel(ENXIO), 3},
      {"strangers, then no acknowledge", {stranger, stranger}, true, MdpError::kernel(ENXIO), 3},
  };
  for (const auto& c : cases) {
    Endpoint endpoint;  // probed: Present, 0x99, chunk 8
    // The unit now reports a different byte from the one the device holds, so a successful probe
    // shows as 0x01 with chunk 4 and a failed one as the old 0x99 with chunk 8.
    endpoint.unit->api_cap = 0x01;
    endpoint.unit->silent = c.silent;
    // Scripted replies are used up first, and after them the unit answers or stays silent.
    for (const auto& reply : c.scripted) endpoint.sim.buses->script(endpoint.bus, reply);
    const auto result = endpoint.device.probe();
    EXPECT_EQ(endpoint.traffic().size(), c.transactions) << c.what;
    if (c.error) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
      EXPECT_EQ(endpoint.device.api_cap, 0x99) << c.what;
      EXPECT_EQ(endpoint.device.chunk_size, 8) << c.what;
      EXPECT_EQ(endpoint.device.state, QuilletState::Present) << c.what;
    } else {
      EXPECT_TRUE(result) << c.what;
      EXPECT_EQ(endpoint.device.api_cap, 0x01) << c.what;
      EXPECT_EQ(endpoint.device.chunk_size, 4) << c.what;
    }
  }
}

TEST(QuilletAnswers, VersionLayoutsAndTheBootVersionFallback) {
  Endpoint endpoint;
  auto& unit = *endpoint.unit;
  // Status 0x17 is 0001 0111 in binary: the low three bits are the three flags and the bits above
  // them hold 2.
  unit.version = testing::FakeMdpUnit::version_answer(1, 4, 2, 3021, 0xAB1, "R2", 0x17);
  // Bytes 15 to 18 form one little-endian number, so 0x44 lands at the low end and 0x11 at the
  // high end of 0x11000044.
  unit.version[15] = 0x44;  // extra, kept as it came
  unit.version[18] = 0x11;
  const auto version = endpoint.device.version();
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, (QuilletVersion{{true, true, true, 2}, 0xAB1, 3021, {'R', '2', 0, 0}, 0x11000044, 1, 4, 2}));

  // The boot answer has its own eight-byte layout: a four-byte little-endian hash, then major,
  // minor and revision, and a single byte for the build.
  unit.boot_version = {0x21, 0x43, 0x00, 0x00, 2, 1, 9, 77};
  EXPECT_EQ(endpoint.device.boot_version().value(), (QuilletVersion{{}, 0x4321, 77, {}, 0, 2, 1, 9}));
  // A unit that does not know this operation is reported as boot version 1.0.0 with all else zero,
  // so callers get a value and not an error.
  unit.unsupported = {MgmtOp::BootVersion};
  EXPECT_EQ(endpoint.device.boot_version().value(), (QuilletVersion{{}, 0, 0, {}, 0, 1, 0, 0}));
  unit.unsupported.clear();
  // The fallback covers only an unsupported operation. Five packet errors use up the retries and
  // reach the caller as an error, so a bad link is not mistaken for version 1.0.0.
  unit.statuses[MgmtOp::BootVersion] = {0xA7, 0xA7, 0xA7, 0xA7, 0xA7};
  EXPECT_EQ(endpoint.device.boot_version().error().kind, Kind::ChecksumError);

  EXPECT_EQ(endpoint.device.unique_id().value()[15], 16);
}

TEST(QuilletAnswers, StatusBitsOfTheVersionAnswer) {
  // Bits 0 to 2 are separate flags and the number starts at bit 3, so 0x08 is 1 and 0x10 is 2.
  // With bits 3 to 7 all set, 0xF8 still yields 3 and not 31.
  const std::pair<std::uint8_t, QuilletStatus> table[] = {
      {0x00, {false, false, false, 0}}, {0x01, {true, false, false, 0}}, {0x02, {false, true, false, 0}},
      {0x04, {false, false, true, 0}},  {0x08, {false, false, false, 1}}, {0x10, {false, false, false, 2}},
      {0xF8, {false, false, false, 3}},
  };
  for (const auto& [byte, status] : table) EXPECT_EQ(QuilletStatus::from_byte(byte), status) << int(byte);
}

TEST(QuilletTransfers, EdidAndFactoryMemoryMoveInPieces) {
  Endpoint framed(0x99);
  for (std::size_t i = 0; i < framed.unit->edid.size(); ++i) framed.unit->edid[i] = static_cast<std::uint8_t>(i);
  // Twelve is not a multiple of the chunk size 8. The second request still asks for a full 8 bytes
  // at offset 8, and the four surplus bytes are dropped and not written past the buffer.
  std::vector<std::uint8_t> twelve(12);
  ASSERT_TRUE(framed.device.read_edid(twelve));
  EXPECT_EQ(framed.unit->requests_of(MgmtOp::ReadEdid),
            (std::vector<Request>{{MgmtOp::ReadEdid, {0x00, 0x08}, true}, {MgmtOp::ReadEdid, {0x08, 0x08}, true}}));
  EXPECT_EQ(twelve, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  // Factory memory is framed even on a legacy unit; slot 1 starts at 0x0040.
  Endpoint legacy(0x18);
  std::vector<std::uint8_t> slot(64);
  ASSERT_TRUE(legacy.device.read_factory(1, slot));
  std::vector<Request> expected;
  // 64 bytes in chunks of 8 make eight requests, from 0x40 to 0x78. The payload is the address,
  // high byte first, and then the length.
  for (std::uint8_t address = 0x40; address <= 0x78; address += 8) expected.push_back({MgmtOp::ReadFactory, {0x00, address, 0x08}, true});
  EXPECT_EQ(legacy.unit->requests_of(MgmtOp::ReadFactory), expected);

  const std::vector<std::uint8_t> record = {5, 0xFF, 1, 2, 3, 4, 5, 0xFF};
  // Capability 0x01 gives chunks of 4, so the 8-byte record for slot 2 is split between 0x80 and
  // 0x84. A write carries no length of its own, as the frame already states the payload size.
  Endpoint four(0x01);
  ASSERT_TRUE(four.device.write_factory(2, record));
  EXPECT_EQ(four.unit->requests_of(MgmtOp::WriteFactory),
            (std::vector<Request>{{MgmtOp::WriteFactory, {0x00, 0x80, 5, 0xFF, 1, 2}, true},
                                  {MgmtOp::WriteFactory, {0x00, 0x84, 3, 4, 5, 0xFF}, true}}));
  // Slots are 64 bytes apart, so slot 2 begins at offset 128.
  EXPECT_TRUE(std::equal(record.begin(), record.end(), four.unit->factory.begin() + 128));
}

TEST(QuilletTransfers, LegacyUnitsTalkToTheEdidMemoryDirectly) {
  // Without the framing bit, EDID access bypasses the management endpoint and goes to address
  // 0x50, with the memory offset as the first byte written.
  Endpoint legacy(0x00);
  legacy.unit->edid.fill(0x5C);
  std::vector<std::uint8_t> five(5);
  ASSERT_TRUE(legacy.device.read_edid(five));
  const std::uint8_t chunks[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(legacy.device.write_edid(chunks));
  ASSERT_TRUE(legacy.device.hotplug_set(true));
  // The read is one transaction of exactly the size asked for, while the write is cut into chunks
  // of 4, each led by its own offset. Transactions that read nothing have a read address and
  // length of 0.
  const std::vector<RecordingBuses::Transaction> expected = {
      {legacy.bus, 0x50, {0x00}, 0x50, 5},
      {legacy.bus, 0x50, {0x00, 1, 2, 3, 4}, 0, 0},
      {legacy.bus, 0x50, {0x04, 5, 6, 7, 8}, 0, 0},
      {legacy.bus, 0x7D, {0x03, 0x00}, 0, 0},  // op and payload, nothing read
  };
  EXPECT_EQ(legacy.traffic(), expected);
  EXPECT_EQ(five, std::vector<std::uint8_t>(5, 0x5C));
  EXPECT_EQ(legacy.unit->edid[7], 8);
}

TEST(QuilletTransfers, BadLengthsAreRefusedBeforeAnyTraffic) {
  struct Case {
    const char* what;
    std::uint8_t api_cap;
    std::function<std::expected<void, MdpError>(QuilletDevice&)> call;
  };
  // Larger than the longest length tried below, so each span is valid and a refusal comes from the
  // length check alone.
  std::vector<std::uint8_t> buffer(300);
  const auto span = [&](std::size_t n) { return std::span<std::uint8_t>(buffer).first(n); };
  // EDID transfers take 1 to 256 bytes and factory transfers 1 to 64, and writes must also be
  // whole chunks. 260 is a multiple of 4 and 72 a multiple of 8, so those two fail on the upper
  // limit alone, while 100 and 6 fail on the chunk rule.
  const Case cases[] = {
      {"read_edid of 0", 0x99, [&](auto& d) { return d.read_edid(span(0)); }},
      {"read_edid of 257", 0x99, [&](auto& d) { return d.read_edid(span(257)); }},
      {"legacy read_edid of 257", 0x00, [&](auto& d) { return d.read_edid(span(257)); }},
      {"write_edid of 100 on 8-byte chunks", 0x99, [&](auto& d) { return d.write_edid(span(100)); }},
      {"write_edid of 0", 0x99, [&](auto& d) { return d.write_edid(span(0)); }},
      {"write_edid of 260 on 4-byte chunks", 0x01, [&](auto& d) { return d.write_edid(span(260)); }},
      {"read_factory of 65", 0x99, [&](auto& d) { return d.read_factory(1, span(65)); }},
      {"read_factory of 0", 0x99, [&](auto& d) { return d.read_factory(1, span(0)); }},
      {"write_factory of 6 on 4-byte chunks", 0x01, [&](auto& d) { return d.write_factory(1, span(6)); }},
      {"write_factory of 72", 0x99, [&](auto& d) { return d.write_factory(1, span(72)); }},
      {"a payload over 10 bytes", 0x99, [&](auto& d) { return d.mgmt_request_errorcheck(MgmtOp::WriteEdid, span(11), {}); }},
      {"a reply delay", 0x99, [&](auto& d) { return d.interface.send_request(0xFA, span(1), 0xFB, span(1), 1); }},
      {"no bus", 0x99, [&](auto&) { return QuilletDevice().reboot(); }},
  };
  for (const auto& c : cases) {
    Endpoint endpoint(c.api_cap);
    const auto result = c.call(endpoint.device);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, Kind::InvalidParameter) << c.what;
    // The check comes before the first chunk is sent, so a refused write leaves the unit's memory
    // as it was and not half written.
    EXPECT_TRUE(endpoint.traffic().empty()) << c.what;
  }
}

TEST(QuilletWaits, StoresSettleAndTheAlternateImageIsAwaited) {
  struct Case {
    const char* what;
    std::function<void(testing::FakeMdpUnit&)> setup;
    std::function<std::expected<void, MdpError>(QuilletDevice&)> call;
    std::optional<Kind> error;
    std::vector<std::chrono::nanoseconds> sleeps;
  };
  // The wait gives up after the first 100 ms and 40 pauses of 250 ms, 10.1 seconds on the
  // simulated clock.
  std::vector<std::chrono::nanoseconds> timeout_sleeps = {100ms};
  timeout_sleeps.insert(timeout_sleeps.end(), 40, 250ms);
  // A pause follows only a request that succeeded, so the failing rows for store_factory and
  // reboot_alternate expect no sleeps. In the row with 9 refused requests, three probes use up
  // three each, with 250 ms after every one, and the fourth probe finds the unit.
  const Case cases[] = {
      {"clear_edid", [](auto&) {}, [](auto& d) { return d.clear_edid(); }, std::nullopt, {450ms}},
      {"store_factory", [](auto&) {}, [](auto& d) { return d.store_factory(); }, std::nullopt, {450ms}},
      {"store_edid", [](auto&) {}, [](auto& d) { return d.store_edid(); }, std::nullopt, {}},
      {"failed store_factory", [](auto& u) { u.unsupported = {MgmtOp::StoreFactory}; },
       [](auto& d) { return d.store_factory(); }, Kind::OpNotSupported, {}},
      // Each probe makes up to three requests.
      {"reboot_alternate, back after 3 probes", [](auto& u) { u.probes_while_rebooting = 9; },
       [](auto& d) { return d.reboot_alternate(); }, std::nullopt, {100ms, 250ms, 250ms, 250ms}},
      {"reboot_alternate, never back", [](auto& u) { u.probes_while_rebooting = 1000; },
       [](auto& d) { return d.reboot_alternate(); }, Kind::TimeoutError, timeout_sleeps},
      {"failed reboot_alternate", [](auto& u) { u.failing[MgmtOp::RebootAlt] = 5; },
       [](auto& d) { return d.reboot_alternate(); }, Kind::ChecksumError, {}},
  };
  for (const auto& c : cases) {
    Endpoint endpoint;
    // The faults are set after the constructor's probe, which would otherwise fail or use some of
    // them up.
    c.setup(*endpoint.unit);
    const auto result = c.call(endpoint.device);
    if (c.error) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().kind, *c.error) << c.what;
    } else {
      EXPECT_TRUE(result) << c.what;
    }
    EXPECT_EQ(endpoint.sim.clock->sleeps(), c.sleeps) << c.what;
  }
}

TEST(QuilletWaits, AlternateImageProbesRenewTheCapabilityByte) {
  Endpoint endpoint(0x99);
  // Changed behind the device's back: it still holds 0x99 when it sends the reboot and learns the
  // new byte only from the probe that ends the wait.
  endpoint.unit->api_cap = 0x09;
  endpoint.unit->signature = "VexaBoot";
  ASSERT_TRUE(endpoint.device.reboot_alternate());
  EXPECT_EQ(endpoint.device.api_cap, 0x09);
  EXPECT_EQ(endpoint.device.chunk_size, 4);
  // A unit that comes back in its bootloader still counts as returned, so success does not mean
  // that the state is Present.
  EXPECT_EQ(endpoint.device.state, QuilletState::Bootloader);
}

TEST(QuilletBus, SlowTransactionsAreReportedAndStand) {
  testing::SimulatedMdpBuses sim;
  const std::pair<std::chrono::nanoseconds, std::vector<std::string>> table[] = {
      {50ms, {}},
      {1234ms, {"Long I2C call time: 1.234 secs"}},
  };
  // Each row gets its own adapter number and with it a separate bus, because both are added to the
  // same simulation.
  int adapter = 3;
  for (const auto& [took, expected] : table) {
    const platform::iokit::i2c::Bus bus{"card1-HDMI-A-1", adapter++, "/dev/i2c-3"};
    // The handler moves the simulated clock forward during the transaction, so the interface
    // measures the duration without any real waiting. It must be the clock inside sim.system(), or
    // no time would seem to pass.
    sim.buses->add_bus(bus, [clock = sim.clock, took](const RecordingBuses::Transaction& t) -> RecordingBuses::Reply {
      clock->advance(took);
      return Bytes(t.read_length, 0x11);
    });
    ScopedCapture capture(Level::Warn);
    std::uint8_t reply[2] = {};
    const std::uint8_t frame[] = {0x07};
    // 0xFA and 0xFB are the 8-bit write and read forms of the 7-bit address 0x7D: 0x7D << 1 =
    // 0xFA, plus 1 for reading. A slow call still succeeds and delivers its data; the warning is
    // the only difference.
    EXPECT_TRUE(i2c::I2CInterface(sim.system(), bus).send_request(0xFA, frame, 0xFB, reply));
    EXPECT_EQ(lines(capture, Level::Warn), expected);
    EXPECT_EQ(reply[1], 0x11);
  }
}

TEST(QuilletBus, AConnectorNodeThatIsMissingIsAKernelError) {
  testing::SimulatedMdpBuses sim;
  // Uses the real Linux buses in place of the simulated ones, with a device path that does not
  // exist, so the error number comes from the system. Only the clock is still simulated.
  const i2c::I2CSystem linux_system{platform::iokit::i2c::linux_buses(), sim.clock};
  QuilletDevice device(i2c::I2CInterface(linux_system, {"card9-DP-9", 99, "/nonexistent/i2c-99"}));
  EXPECT_EQ(device.probe().error(), MdpError::kernel(ENOENT));
  // The failed probe leaves a device that was never found in its starting state.
  EXPECT_EQ(device.state, QuilletState::NotFound);
}

TEST(MdpErrorTexts, DisplayDebugAndConversion) {
  using DKind = DeviceError::Kind;
  struct Case {
    MdpError error;
    const char* display;
    const char* debug;
    DKind device;
  };
  // NoDevice is the only kind that becomes an InitError; the others turn into CommunicationError.
  // The kernel code is printed as a signed decimal in both texts, and an I/O error passes on the
  // text of the error it wraps.
  const Case cases[] = {
      {MdpError::of(Kind::NoDevice), "No mDP device found", "NoDevice", DKind::InitError},
      {MdpError::of(Kind::InvalidParameter), "Invalid parameter", "InvalidParameter", DKind::CommunicationError},
      {MdpError::of(Kind::NotImplemented), "Operation not implemented", "NotImplemented", DKind::CommunicationError},
      {MdpError::kernel(-536870212), "Kernel error: -536870212", "KernelError(-536870212)", DKind::CommunicationError},
      {MdpError::of(Kind::ChecksumError), "Checksum error", "ChecksumError", DKind::CommunicationError},
      {MdpError::of(Kind::TimeoutError), "Timeout error", "TimeoutError", DKind::CommunicationError},
      {MdpError::of(Kind::PacketError), "Packet error", "PacketError", DKind::CommunicationError},
      {MdpError::of(Kind::OpNotSupported), "Operation not supported", "OpNotSupported", DKind::CommunicationError},
      {MdpError::of(Kind::InvalidState), "Device not in expected state", "InvalidState", DKind::CommunicationError},
      {MdpError::io_error(sorvik_utils::io::IoError::unexpected_eof()), "IO error: failed to fill whole buffer",
       "IoError(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })", DKind::CommunicationError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // The conversion keeps the category but drops details such as the kernel code, so a caller
    // that needs them has to read the MdpError first.
    EXPECT_EQ(error::to_device_error(c.error), DeviceError::of(c.device)) << c.debug;
  }
}

}  // namespace
}  // namespace vexa::device::mdp::quillet_tests

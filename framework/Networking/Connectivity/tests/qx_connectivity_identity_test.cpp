// The connectivity identity's ports and service names from the bundle identifier, and which
// peers' applications may pair with ours.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/Foundation/tests/log_recorder.h"
#include "framework/Networking/Connectivity/qx_connectivity_identity.h"

namespace {

using framework::foundation::QXLogLevel;
using framework::foundation::QXLogWriter;
using framework::foundation::testing::LogRecorder;
using framework::networking::connectivity::QXConnectivityIdentity;
using platform::foundation::PlistDictionary;

// A last component "idN" gives the offset N + 1. The wire port is 44556 plus the offset, or 45056
// plus it for vexa, and the net port is one below. So "id3" gives offset 4, ports 44560 and 44559,
// and the name "Tessaron-id4".
TEST(QXConnectivityIdentity, PortsAndNamesFromTheBundleIdentifier) {
  struct Case {
    // Without a bundle identifier the offset is 32. "id" must be in lower case but needs no dot
    // before it, and when no number follows, as in "idle", it counts as 0 and gives offset 1.
    std::optional<std::string> bundle;
    bool vexa;
    // The offset has to keep the wire port within 16 bits: 44556 + 20979 is 65535, and one more
    // would wrap to 0. Numbers that do not fit fall back to offset 0 and the plain name.
    std::uint16_t offset, wire, net;
    const char* name;
    const char* identityLine;  // null: no identity lines
  } cases[] = {
      {"com.tessa-hq.Tessaron.id0", false, 1, 44557, 44556, "Tessaron-id1", "Identity: 1"},
      {"com.tessa-hq.Tessaron.idle", false, 1, 44557, 44556, "Tessaron-id1", "Identity: 1"},
      {"com.tessa-hq.Tessaron.id3", false, 4, 44560, 44559, "Tessaron-id4", "Identity: 4"},
      {"id7", false, 8, 44564, 44563, "Tessaron-id8", "Identity: 8"},
      {std::nullopt, false, 32, 44588, 44587, "Tessaron-id32", "Identity: 32 (Console Tool)"},
      {std::nullopt, true, 32, 45088, 45087, "VexaDisplay-id32", "Identity: 32 (Console Tool)"},
      {"com.tessa-hq.VexaDisplayMac", true, 0, 45056, 45055, "VexaDisplay", nullptr},
      {"com.tessa-hq.Tessaron", false, 0, 44556, 44555, "Tessaron", nullptr},
      {"com.tessa-hq.Tessaron.Id3", false, 0, 44556, 44555, "Tessaron", nullptr},
      // The largest offset that still fits, and the first that would wrap.
      {"a.id20978", false, 20979, 65535, 65534, "Tessaron-id20979", "Identity: 20979"},
      {"a.id20979", false, 0, 44556, 44555, "Tessaron", nullptr},
      {"a.id70000", false, 0, 44556, 44555, "Tessaron", nullptr},
      {"a.id-3", false, 0, 44556, 44555, "Tessaron", nullptr},
      {"a.id99999999999", false, 0, 44556, 44555, "Tessaron", nullptr},
  };
  for (const auto& c : cases) {
    const std::string label = c.bundle.value_or("(none)");
    LogRecorder log;
    // The lines are written during construction, so the recorder has to exist first.
    const QXConnectivityIdentity identity(c.bundle, c.vexa, QXLogWriter(log.sink()));
    EXPECT_EQ(identity.portOffset(), c.offset) << label;
    EXPECT_EQ(identity.wireServicePort(), c.wire) << label;
    EXPECT_EQ(identity.netServicePort(), c.net) << label;
    EXPECT_EQ(identity.netServiceName(), c.name) << label;
    EXPECT_EQ(identity.netServiceDomain(), "") << label;
    // Three outcomes: an offset in use logs three lines, a number that was refused logs one error,
    // and a bundle identifier without ".id" logs nothing. "Id3" with a capital belongs to the last
    // group.
    if (c.identityLine) {
      EXPECT_EQ(log.messages(), (std::vector<std::string>{"-----------> QXConnectivityIdentity", c.identityLine,
                                                          "-----------< QXConnectivityIdentity"}))
          << label;
    } else if (c.offset == 0 && label.find(".id") != std::string::npos) {
      // Asserted because the next lines index the first line.
      ASSERT_EQ(log.lines().size(), 1u) << label;
      EXPECT_EQ(log.lines()[0].level, QXLogLevel::Error) << label;
      EXPECT_NE(log.lines()[0].message.find("past 65535"), std::string::npos) << label;
    } else {
      EXPECT_TRUE(log.lines().empty()) << label;
    }
  }
}

// The row comments give the kind of each side, ours first. Kinds 1 and 2 may pair with each other,
// and 3, 4 and 0 with their own kind; pairing 0 with 0 is allowed but logged.
TEST(QXConnectivityIdentity, PeersThatMayPair) {
  const PlistDictionary none;
  auto peer = [](const char* bundle) { return PlistDictionary{{"CFBundleIdentifier", bundle}}; };
  struct Case {
    std::optional<std::string> ours;
    // A peer whose identifier is missing, or is a number instead of a string, appears as "(null)"
    // in the log and is refused by an application that has a kind.
    PlistDictionary peer;
    bool valid;
    const char* line;
  } cases[] = {
      {"com.tessa-hq.Tessaron-Brevo", peer("com.tessa-hq.Tessaron"), true, nullptr},  // 2 with 1
      {"com.tessa-hq.Tessaron", peer("com.tessa-hq.Tessaron-Brevo"), true, nullptr},  // 1 with 2
      {"com.tessa-hq.TessaronDrennorMac", peer("com.tessa-hq.Tessaron"), false,
       "Unknow peer identity: com.tessa-hq.Tessaron"},                                   // 3 with 1
      {"com.tessa-hq.TessaronDrennorMac", peer("com.tessaron.TessaronDrennor"), true, nullptr},  // 3 with 3
      {"com.tessa-hq.VexaDisplayMac", peer("com.tessaron.VexaSecondaryMac"), true, nullptr},    // 4 with 4
      {"com.tessa-hq.Tessaron", peer("com.tessa-hq.VexaDisplay"), false,
       "Unknow peer identity: com.tessa-hq.VexaDisplay"},                                  // 1 with 4
      {std::nullopt, none, true, "No identity, most likely a test app"},                  // 0 with 0
      {"com.tessa-hq.Linkscope", peer("com.tessa-hq.Linkscope"), true, "No identity, most likely a test app"},
      {std::nullopt, peer("com.tessa-hq.Tessaron"), false, "Unknow peer identity: com.tessa-hq.Tessaron"},
      {"com.tessa-hq.Tessaron", none, false, "Unknow peer identity: (null)"},
      {"com.tessa-hq.Tessaron", PlistDictionary{{"CFBundleIdentifier", std::int64_t{1}}}, false,
       "Unknow peer identity: (null)"},
  };
  for (const auto& c : cases) {
    const std::string label = c.ours.value_or("(none)");
    LogRecorder log;
    const QXConnectivityIdentity identity(c.ours, false, QXLogWriter(log.sink()));
    // Construction may already have logged, as it does when our own bundle identifier is absent,
    // and only the lines of the validation are to be compared.
    log.clear();
    EXPECT_EQ(identity.validateRemotePeerInfoPlist(c.peer), c.valid) << label;
    if (c.line) {
      EXPECT_EQ(log.messages(), std::vector<std::string>{c.line}) << label;
    } else {
      EXPECT_TRUE(log.lines().empty()) << label;
    }
  }
}

}  // namespace

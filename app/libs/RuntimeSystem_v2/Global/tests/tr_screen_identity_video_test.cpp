// Derived values of the screen, app-info, video and user nodes: the selected and the product's
// screen and its side, identities by role, saved meters, and the internal-user test.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"

namespace app::runtime_system::tree_test {
namespace {

// Checks answers that nodes work out from stored values: which screen is selected and where the
// product's screen stands, which identity is ours and which the peer's, what rate was saved under
// a name, and whether a user is internal. Most tests set the inputs through a node's setters and
// read the derived value back, case by case from a table. Bad input and a tree over a null handle
// are covered as well, where the node must give a plain fallback answer and, in the cases checked,
// log why.
std::shared_ptr<TRRuntimeScreen> screenAt(double x, double y, double width, std::uint32_t vendor = 1) {
  auto screen = std::make_shared<TRRuntimeScreen>();
  screen->frame = {{x, y}, {width, 900}};
  screen->vendor = vendor;
  return screen;
}

std::shared_ptr<TRRuntimeScreen> productAt(double x, double y, double width) {
  // The vendor alone marks a screen as the product's; screenAt's default of 1 stands for any other
  // display.
  return screenAt(x, y, width, kTRVexaScreenVendor);
}

TEST_F(TreeTest, TheSelectedScreenNeedsAnIndexInsideTheList) {
  auto& screen = *root->screen();
  const auto mac = screenAt(0, 0, 1440);
  const auto product = productAt(1440, 0, 1024);
  screen.setAllScreens(std::make_shared<TRScreensRepository>(std::vector{mac, product}));
  // The list holds two screens, so 0 and 1 are valid. The cases -1 and 2 lie just outside either
  // end and must select nothing rather than the nearest screen.
  const struct {
    std::int32_t index;
    std::optional<double> x;
  } cases[] = {{-1, std::nullopt}, {0, 0.0}, {1, 1440.0}, {2, std::nullopt}};
  for (const auto& c : cases) {
    screen.setSelectedScreenIndex(c.index);
    const auto selected = screen.selectedScreen();
    // Reduced to an optional x, so a missing screen and a wrong screen both fail the same
    // comparison.
    EXPECT_EQ(selected ? std::optional<double>(selected->frame.origin.x) : std::nullopt, c.x) << c.index;
  }
  // The last index tried was 2, which selects nothing, so the product's screen is found without
  // regard to the selection.
  ASSERT_NE(screen.vexaScreen(), nullptr);
  EXPECT_EQ(screen.vexaScreen()->frame.origin.x, 1440);
}

TEST_F(TreeTest, TheProductScreensArrangement) {
  auto& screen = *root->screen();
  // Sides follow from touching edges. On the right, the product starts at 1440, where the other
  // screen ends (0 + 1440); on the left, it ends at -1024 + 1024 = 0, where the other begins.
  // Above, it spans 200 to 1224, inside the other's width, so neither side fits. Between two
  // screens both edges touch, which also gives Other. A product screen alone counts as Left.
  const struct {
    const char* name;
    std::vector<std::shared_ptr<TRRuntimeScreen>> screens;
    std::uint64_t arrangement;
  } cases[] = {
      {"right, edges touching", {screenAt(0, 0, 1440), productAt(1440, 0, 1024)}, TRVexaScreenArrangementRight},
      {"left, edges touching", {screenAt(0, 0, 1440), productAt(-1024, 0, 1024)}, TRVexaScreenArrangementLeft},
      {"alone", {productAt(0, 0, 1024)}, TRVexaScreenArrangementLeft},
      {"above, overlapping", {screenAt(0, 0, 1440), productAt(200, -900, 1024)}, TRVexaScreenArrangementOther},
      {"between two", {screenAt(-1440, 0, 1440), productAt(0, 0, 1024), screenAt(1024, 0, 1440)},
       TRVexaScreenArrangementOther},
      {"none", {screenAt(0, 0, 1440)}, TRVexaScreenArrangementNone},
  };
  for (const auto& c : cases) {
    screen.setAllScreens(std::make_shared<TRScreensRepository>(c.screens));
    EXPECT_EQ(screen.vexaScreenArrangement(), c.arrangement) << c.name;
  }
  // Only the last case has no product screen, so the six reads log this once.
  EXPECT_EQ(countOf(log.messages(), "No Vexa Screen. Can't determine Arrangement"), 1u);
}

TEST_F(TreeTest, IdentitiesFollowTheRole) {
  auto& appInfo = *root->appInfo();
  auto server = std::make_shared<TRAppInfoIdentity>();
  server->appIdentity = "TessaronDrennor";
  auto client = std::make_shared<TRAppInfoIdentity>();
  client->appIdentity = "VexaSecondary";
  appInfo.setServerIdentity(server);
  appInfo.setClientIdentity(client);
  // The identities are stored once and only the role changes: role 0 makes the server's identity
  // ours, role 1 the client's. The peer is the other one, so it is the secondary app only under
  // role 0.
  const struct {
    std::uint64_t role;
    std::optional<std::string> ours;
    std::optional<std::string> peer;
    bool peerIsSecondary;
  } cases[] = {{0, "TessaronDrennor", "VexaSecondary", true}, {1, "VexaSecondary", "TessaronDrennor", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    appInfo.setRole(c.role);
    ASSERT_NE(appInfo.ourIdentity(), nullptr);
    EXPECT_EQ(appInfo.ourIdentity()->appIdentity, c.ours);
    EXPECT_EQ(appInfo.peerIdentity()->appIdentity, c.peer);
    EXPECT_TRUE(appInfo.hasPeerIdentity());
    EXPECT_EQ(appInfo.isPeerVexaSecondary(), c.peerIsSecondary);
  }

  // The store takes roles 0 and 1 only; a tree over no store reads role 0 with no identities.
  const auto lost = TRGlobal::initWithState(nullptr, {queue, log.sink(), true, "TessaronDrennor", TRInternalUsers{}});
  EXPECT_EQ(lost->appInfo()->ourIdentity(), nullptr);
  EXPECT_FALSE(lost->appInfo()->hasPeerIdentity());
  // False here means "not known yet", which is why this call also logs that hasPeerIdentity should
  // be asked first.
  EXPECT_FALSE(lost->appInfo()->isPeerVexaSecondary());
  EXPECT_TRUE(contains(log.messages(),
                       "/ss: Peer identity is not yet available so we cannot determine if Vexa Secondary is the peer.  "
                       "Try calling `hasPeerIdentity` to ensure it's available."));
}

TEST_F(TreeTest, AnyOtherRoleHasNoIdentities) {
  // The store takes roles 0 and 1 only, so the rule is run for the other roles by itself.
  const struct {
    // The largest 64-bit value is included because narrowing it to a signed type would turn it
    // into -1; it must be treated like any other unknown role.
    std::uint64_t role;
    std::optional<TRIdentitySide> ours, peer;
  } cases[] = {
      {0, TRIdentitySide::server, TRIdentitySide::client},
      {1, TRIdentitySide::client, TRIdentitySide::server},
      {2, std::nullopt, std::nullopt},
      {5, std::nullopt, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TROurSideForRole(c.role), c.ours) << c.role;
    EXPECT_EQ(TRPeerSideForRole(c.role), c.peer) << c.role;
  }
  auto& appInfo = *root->appInfo();
  // The setter returns no error, so the refusal shows only in the log and in the stored role,
  // which stays 0.
  appInfo.setRole(5);
  EXPECT_EQ(storedJSON("app_info.role"), "0") << "the store refuses the role";
  EXPECT_TRUE(contains(log.messages(), "Error setting app_info.role"));
}

// The store's typed writes reach only keys it already holds, and it holds no meter it did not save
// itself: a meter of a new name is refused ("given keypath is invalid") and reads as 0.
TEST_F(TreeTest, SavedMetersReadBackAndUnknownNamesReadZero) {
  auto& video = *root->video();
  EXPECT_EQ(video.meterForName("EthernetAndWifi"), 0);
  EXPECT_FALSE(contains(log.messages(), "Failed to get saved meter")) << "a name never saved is not an error";

  video.saveMeter(2500000, "EthernetAndWifi");
  EXPECT_EQ(storedJSON("video.rate_control_storage.EthernetAndWifi"), "2500000");
  EXPECT_TRUE(contains(log.messages(), "Saved meter to video.rate_control_storage.EthernetAndWifi"));
  EXPECT_FALSE(contains(log.messages(), "Failed to save meter"));
  EXPECT_EQ(video.meterForName("EthernetAndWifi"), 2500000);

  // A saved 0 and a name never saved both read as 0, so a caller cannot tell them apart by the
  // value.
  video.saveMeter(0, "EthernetAndWifi");
  EXPECT_EQ(video.meterForName("EthernetAndWifi"), 0) << "a saved 0 replaces the rate";
  // 4294967295 is 2^32 - 1, the largest meter accepted. The point in the name must stay part of
  // the name and not start another level of the keypath.
  video.saveMeter(4294967295, "WiFi-caf\xc3\xa9.5GHz");
  EXPECT_EQ(video.meterForName("WiFi-caf\xc3\xa9.5GHz"), 4294967295) << "the whole unsigned width, a point in the name";
  EXPECT_EQ(video.meterForName("WiFi-other"), 0);
}

TEST_F(TreeTest, MetersOutsideTheStoredWidthOrWithBadNamesAreRefused) {
  auto& video = *root->video();
  const std::string tooLong(256, 'n');
  // The first two meters lie one step outside the accepted range, 0 to 2^32 - 1. The keypath is
  // where a write would have landed had the check let it through; for the name with a zero byte,
  // that is the name cut short at the zero.
  const struct {
    std::int64_t meter;
    std::string name;
    std::string keypath;
    std::string error;
  } cases[] = {
      {-1, "WiFi-home", "video.rate_control_storage.WiFi-home", "the meter -1 is negative"},
      {4294967296, "WiFi-home", "video.rate_control_storage.WiFi-home", "the meter 4294967296 is above 4294967295"},
      {100, "", "video.rate_control_storage.", "the meter's name is empty"},
      {100, tooLong, "video.rate_control_storage." + tooLong, "the meter's name is 256 bytes long, above 255"},
      {100, std::string("WiFi\0home", 9), "video.rate_control_storage.WiFi", "the meter's name holds a zero byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    video.saveMeter(c.meter, c.name);
    EXPECT_TRUE(contains(log.messages(), "Failed to save meter: " + c.error));
    EXPECT_EQ(storedJSON(c.keypath), std::nullopt) << "nothing written";
  }
  // With 12 stored under "WiFi", a lookup that stopped at the zero byte would answer 12. The
  // explicit length of 9 keeps the bytes after the zero in the string.
  video.saveMeter(12, "WiFi");
  EXPECT_EQ(video.meterForName(std::string("WiFi\0home", 9)), 0) << "not read as another name's meter";
  EXPECT_TRUE(contains(log.messages(), "Failed to get saved meter for WiFi"));
  EXPECT_EQ(video.meterForName(""), 0);
  EXPECT_TRUE(contains(log.messages(), "Failed to get saved meter for : the meter's name is empty"));
  video.saveMeter(7, std::string(255, 'n'));
  EXPECT_EQ(video.meterForName(std::string(255, 'n')), 7) << "255 bytes are allowed";
}

// A network's name is chosen by whoever runs the network: it can never end a log line.
TEST_F(TreeTest, MeterLinesEscapeTheNetworksName) {
  auto& video = *root->video();
  const std::string name = "Home\nINFO forged";
  video.saveMeter(12, name);
  // Seven bytes: "Home", a newline, a zero byte and "x". The zero byte makes the read fail, so the
  // failure line has to escape both control characters.
  video.meterForName(std::string("Home\n\0x", 7));
  EXPECT_TRUE(contains(log.messages(), "Saved meter to video.rate_control_storage.Home\\nINFO forged"));
  EXPECT_TRUE(contains(log.messages(), "Failed to get saved meter for Home\\n\\u{0}x"));
  // Covers every message recorded so far, not just the two looked for above.
  for (const auto& message : log.messages()) EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

TEST_F(TreeTest, MetersOfATreeWithoutStoreFailWithTheError) {
  const auto lost = TRGlobal::initWithState(nullptr, {queue, log.sink(), true, "TessaronDrennor", TRInternalUsers{}});
  lost->video()->saveMeter(5, "WiFi-home");
  EXPECT_TRUE(contains(log.messages(), "Failed to save meter: state can't be null"));
  // The value is the same 0 as for a name never saved; only the logged error shows that the read
  // failed.
  EXPECT_EQ(lost->video()->meterForName("WiFi-home"), 0);
  EXPECT_TRUE(contains(log.messages(), "Failed to get saved meter for WiFi-home: state can't be null"));
}

TEST_F(TreeTest, InternalUsersByDomainOrWholeAddress) {
  TreeOptions options;
  // The first list holds domains, each starting with "@", and the second holds whole addresses.
  // Its empty entry must not make a user with an empty address internal.
  options.internalUsers = {{"@tessa-hq.example", "@tessaron.example"}, {"ada@lab.example", ""}};
  makeTree(options);
  auto& user = *root->user();
  EXPECT_FALSE(user.isInternalUser()) << "no address";
  // A domain must match at the end of the address and include the "@", so
  // "bo@tessa-hq.example.org" and the bare "tessa-hq.example" both fail. An entry for a whole
  // address admits that address only, not others at lab.example.
  const struct {
    const char* email;
    bool internal;
  } cases[] = {{"bo@tessa-hq.example", true},   {"bo@tessaron.example", true},
               {"ada@lab.example", true},       {"bo@lab.example", false},
               {"bo@tessa-hq.example.org", false}, {"tessa-hq.example", false},
               {"", false}};
  for (const auto& c : cases) {
    user.setEmail(std::string(c.email));
    EXPECT_EQ(user.isInternalUser(), c.internal) << c.email;
  }
  makeTree({});
  // The user node is fetched again from root, because the reference above belongs to the tree
  // built before.
  root->user()->setEmail(std::string("bo@tessa-hq.example"));
  EXPECT_FALSE(root->user()->isInternalUser()) << "nothing configured: nobody";
}

}  // namespace
}  // namespace app::runtime_system::tree_test

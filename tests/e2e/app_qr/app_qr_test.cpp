// Pairing by the QR code as a new user would: tessaron-drennor under an Xvfb of its own with
// openbox and fresh XDG folders. Connect Manually in the application menu opens the QR window,
// zbarimg reads its screenshot, `tablet-sim run --qr` pairs with that text, and the approval alert,
// named after the tablet and stacked above the stays-on-top QR window, is clicked with xdotool
// (the QR window closes once the tablet is in):
// Allow lets the tablet in, then in again without asking; Deny keeps a new one out. The code's text
// is in no log. The screenshots are kept in the test's working folder.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_under_xvfb.h"
#include "menu_hook.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;
using e2e::occurrences;
using e2e::read_text;
using e2e::run;
using e2e::withoutNewline;

constexpr const char* kAlertLine = "Showing pairing approval alert for";
constexpr const char* kConnectedLine = "Server: hostDidConnect";

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// This machine's IPv4 addresses outside 127/8, the ones a pairing code can carry.
std::set<std::string> networkAddresses() {
  std::set<std::string> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto& address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) found.insert(text);
  }
  ::freeifaddrs(list);
  return found;
}

// The windows of `xwininfo -root -tree`, grouped by the root's child (the openbox frame) holding
// them. xwininfo lists the root's children from the top of the stack down.
std::vector<std::vector<unsigned long>> topLevelsTopFirst(const std::string& tree) {
  std::vector<std::vector<unsigned long>> stack;
  std::size_t topIndent = std::string::npos;
  std::istringstream in(tree);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("0x");
    if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
    if (topIndent == std::string::npos) topIndent = at;
    if (at == topIndent) stack.emplace_back();
    if (at >= topIndent && !stack.empty()) stack.back().push_back(std::stoul(line.substr(at), nullptr, 16));
  }
  return stack;
}

// A push button of a dialog's picture, found by the long runs of its top and bottom borders.
struct Button {
  int left = 0, right = 0, top = 0, bottom = 0;
  int x() const { return (left + right) / 2; }
  int y() const { return (top + bottom) / 2; }
};

// The buttons on the lowest row of `shot`, left to right.
std::vector<Button> buttonRow(const fs::path& shot) {
  int width = 0, height = 0;
  std::sscanf(run("identify -format '%w %h' " + shot.string() + " 2>/dev/null").c_str(), "%d %d", &width, &height);
  const std::string grey = run("convert " + shot.string() + " -colorspace Gray -depth 8 gray:- 2>/dev/null");
  if (width <= 0 || grey.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return {};
  // Runs of border-dark pixels in row y at least a short button's width long.
  const auto runs = [&](int y) {
    std::vector<std::pair<int, int>> found;
    for (int x = 0; x < width;) {
      int end = x;
      while (end < width && static_cast<unsigned char>(grey[static_cast<std::size_t>(y * width + end)]) < 200) ++end;
      if (end - x >= 40) found.emplace_back(x, end - 1);
      x = end + 1;
    }
    return found;
  };
  std::vector<Button> buttons;
  int y = height - 1;
  while (y >= 0 && runs(y).empty()) --y;
  if (y < 0) return {};
  for (const auto& [left, right] : runs(y)) buttons.push_back({left, right, y, y});
  // The top border is the next such row above, past the button's face.
  for (int above = y - 5; above >= 0; --above) {
    if (runs(above).empty()) continue;
    for (auto& button : buttons) button.top = above;
    break;
  }
  return buttons;
}

class AppQr : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    setUpWith({"xdotool", "xwininfo", "xprop", "xwd", "convert", "identify", "openbox", "Xvfb"});
    if (IsSkipped()) return;
    if (run("command -v zbarimg").empty()) GTEST_SKIP() << "needs zbarimg to read the QR window (Debian package zbar-tools)";
    if (networkAddresses().empty()) GTEST_SKIP() << "needs an IPv4 address besides loopback for the QR code to carry";
    startWindowManager();
    // A tablet names itself by its host name: one of its own where a UTS namespace can be had,
    // else this machine's.
    ownHostNames_ = run("unshare --uts sh -c 'hostname tablet-probe && hostname' 2>/dev/null") == "tablet-probe\n";
  }
  // The name the application is to show for the tablet `name`.
  std::string tabletName(const std::string& name) const { return ownHostNames_ ? name : hostName(); }
  std::unique_ptr<Child> pairByCode(const std::string& name, const std::string& text) const {
    const std::string log = (home_ / (name + ".log")).string();
    if (!ownHostNames_) return std::make_unique<Child>(TABLET_SIM_PATH, std::vector<std::string>{"run", "--qr", text}, tabletEnvironment(name), log);
    return std::make_unique<Child>(
        "/usr/bin/unshare",
        std::vector<std::string>{"--uts", "sh", "-c", "hostname \"$0\" && exec \"$@\"", name, TABLET_SIM_PATH, "run", "--qr", text},
        tabletEnvironment(name), log);
  }

  // Chooses the `position`th enabled item of the status window's application menu through the
  // program's menu hook (the real menu opened and Return given in the program itself), once its
  // action has returned.
  void chooseFromAppMenu(int position) const {
    EXPECT_EQ(hook_->trigger("#1 > #" + std::to_string(position)), "done") << hook_->listing();
  }
  // Window `id`'s picture (the screen's for "root"), kept in the working folder.
  fs::path screenshot(const std::string& id, const std::string& name) const {
    const fs::path file = fs::current_path() / ("app_qr_" + name + ".png");
    x("xwd -silent " + (id == "root" ? std::string("-root") : "-id " + id) + " | convert xwd:- " + file.string());
    return file;
  }
  // Where the frame holding window `id` stands in the stack, 0 the top; -1 when it is not there.
  int stackPosition(const std::string& tree, const std::string& id) const {
    const auto stack = topLevelsTopFirst(tree);
    for (std::size_t i = 0; i < stack.size(); ++i)
      for (const auto window : stack[i])
        if (window == std::stoul(id)) return static_cast<int>(i);
    return -1;
  }
  // The approval alert's Deny and Allow buttons, once it has been painted.
  std::vector<Button> alertButtons(const std::string& alert, const std::string& shotName) const {
    std::vector<Button> buttons;
    eventually([&] { return (buttons = buttonRow(screenshot(alert, shotName))).size() == 2; }, 10s);
    return buttons;
  }
  void click(const std::string& id, const Button& button) const {
    x("xdotool mousemove --window " + id + " " + std::to_string(button.x()) + " " + std::to_string(button.y()) + " click 1");
  }

  std::string status_;
  bool ownHostNames_ = false;
  std::unique_ptr<e2e::MenuHook> hook_;
};

TEST_F(AppQr, TheQRWindowsCodePairsATabletTheUserAllowsAndKeepsOutOneDenied) {
  hook_ = std::make_unique<e2e::MenuHook>(home_ / "runtime");
  launch(hook_->environment());
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; }, 60s)) << log();
  ASSERT_FALSE(awaitOnboardingWindow().empty()) << log();
  status_ = awaitWindow("Tessaron Drennor");
  ASSERT_FALSE(status_.empty());

  // Connect Manually, the sixth enabled item of the application menu: a second window of the
  // program's own name, kept above the others.
  chooseFromAppMenu(6);
  std::string qr;
  ASSERT_TRUE(eventually([&] {
    std::istringstream ids(x("xdotool search --onlyvisible --name '^Tessaron Drennor$'"));
    for (std::string id; ids >> id;)
      if (id != status_) qr = id;
    return !qr.empty();
  })) << "Connect Manually shows the QR window";
  EXPECT_NE(x("xprop -id " + qr + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);

  std::string text;
  ASSERT_TRUE(eventually([&] {
    text = withoutNewline(run("zbarimg --quiet --raw " + screenshot(qr, "window").string() + " 2>/dev/null"));
    return !text.empty();
  })) << "the QR window's code reads back";
  ASSERT_TRUE(text.starts_with("TessaronDrennor/")) << text;
  // "{name}/{version}/{host}/{secret}/{address}/...", the addresses this machine's.
  std::vector<std::string> fields;
  std::istringstream parts(text);
  for (std::string field; std::getline(parts, field, '/');) fields.push_back(field);
  ASSERT_GE(fields.size(), 5u) << "the code carries the secret and an address: " << text;
  const std::string secret = fields[3];
  ASSERT_FALSE(secret.empty()) << text;
  const auto addresses = networkAddresses();
  for (std::size_t i = 4; i < fields.size(); ++i) EXPECT_TRUE(addresses.contains(fields[i])) << fields[i];

  // A new tablet from the code: the alert names it and stands above the QR window; Allow lets it in.
  {
    const auto tablet = pairByCode("tablet-a", text);
    const std::string alert = awaitWindow(".* wants to connect");
    ASSERT_FALSE(alert.empty()) << log();
    EXPECT_NE(x("xdotool getwindowname " + alert).find("“" + tabletName("tablet-a") + "”"), std::string::npos);
    const auto buttons = alertButtons(alert, "alert");
    ASSERT_EQ(buttons.size(), 2u) << "Deny and Allow";
    const std::string tree = x("xwininfo -root -tree");
    const int alertAt = stackPosition(tree, alert), qrAt = stackPosition(tree, qr);
    EXPECT_GE(alertAt, 0) << tree;
    EXPECT_GE(qrAt, 0) << tree;
    EXPECT_LT(alertAt, qrAt) << tree;
    screenshot("root", "screen");
    click(alert, buttons[1]);
    // Connected, the QR window has done its work: it closes.
    EXPECT_TRUE(eventually([&] { return x("xdotool search --onlyvisible --name '^Tessaron Drennor$'").find(qr) == std::string::npos; }, 30s))
        << "the QR window closes when the tablet connects";
    EXPECT_EQ(tablet->wait_exit(90s), 0) << read_text(home_ / "tablet-a.log") << log();
    EXPECT_TRUE(window(".* wants to connect").empty());
  }
  EXPECT_EQ(occurrences(log(), kAlertLine), 1u);
  EXPECT_NE(log().find(std::string(kAlertLine) + " `"), std::string::npos);
  EXPECT_NE(log().find("with hostname: " + tabletName("tablet-a")), std::string::npos);
  EXPECT_EQ(occurrences(log(), kConnectedLine), 1u);

  // The same tablet again: in without asking.
  {
    const auto tablet = pairByCode("tablet-a", text);
    EXPECT_EQ(tablet->wait_exit(90s), 0) << log();
  }
  EXPECT_EQ(occurrences(log(), kAlertLine), 1u);
  EXPECT_EQ(occurrences(log(), kConnectedLine), 2u);

  // Another new tablet, denied: refused.
  {
    const auto tablet = pairByCode("tablet-b", text);
    ASSERT_TRUE(eventually([&] { return occurrences(log(), kAlertLine) == 2; })) << log();
    const std::string alert = awaitWindow(".* wants to connect");
    ASSERT_FALSE(alert.empty()) << log();
    EXPECT_NE(x("xdotool getwindowname " + alert).find("“" + tabletName("tablet-b") + "”"), std::string::npos);
    const auto buttons = alertButtons(alert, "alert_denied");
    ASSERT_EQ(buttons.size(), 2u) << "Deny and Allow";
    click(alert, buttons[0]);
    EXPECT_NE(tablet->wait_exit(90s), 0);
  }
  EXPECT_EQ(occurrences(log(), kConnectedLine), 2u);

  // Every line written, then none holds the code or its secret: the output and the log folder.
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait_exit(30s), 0) << log();
  std::vector<fs::path> logs = {home_ / "app.log"};
  for (const auto& entry : fs::recursive_directory_iterator(home_ / "app" / "state"))
    if (entry.is_regular_file()) logs.push_back(entry.path());
  EXPECT_GT(logs.size(), 1u) << "the application keeps a log file";
  for (const auto& file : logs) {
    const std::string written = read_text(file);
    EXPECT_EQ(written.find(text), std::string::npos) << file;
    EXPECT_EQ(written.find(secret), std::string::npos) << file;
  }
}

}  // namespace

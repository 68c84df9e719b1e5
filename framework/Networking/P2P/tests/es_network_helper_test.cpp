/*
 * Tests how network interfaces are found, sorted, merged and matched against the awdl and USB
 * configurations. Several tests build a throwaway sysfs-like tree in the temporary directory and
 * point an ESNetworkHelper at its root, so the expected lists do not depend on the machine that
 * runs them. Others hand the helper fixed source functions to check how the lists combine. The
 * namespace test starts this same binary again inside a new network namespace, where a helper
 * without arguments reads the real kernel's interfaces.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/Networking/Connectivity/tests/connectivity_fakes.h"
#include "framework/Networking/P2P/es_config.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "framework/Networking/P2P/es_network_helper.h"

namespace {

namespace fs = std::filesystem;
using framework::networking::p2p::appendNewEntries;
using framework::networking::p2p::ESConfig;
using framework::networking::p2p::ESInterface;
using framework::networking::p2p::ESNetworkHelper;
using framework::networking::p2p::ESNetworkInterface;
using framework::networking::p2p::ESNetworkInterfaces;
using framework::networking::p2p::ESProtocol;
using framework::networking::p2p::interfaceNameLess;

// A sysfs-like tree: interfaces under sys/class/net, devices and their drivers under sys/devices.
class SysfsTree {
 public:
  // The process id separates test processes that run at the same time, and the counter separates
  // trees within one process, so two live trees do not share a directory.
  SysfsTree() : root_(fs::temp_directory_path() / ("p2p-sysfs-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    // A process with the same id may have died and left its tree behind. Clearing it first keeps
    // stale interfaces out and lets the symlink calls succeed, since they throw when the link
    // exists.
    fs::remove_all(root_);
    fs::create_directories(root_ / "sys/class/net");
  }
  ~SysfsTree() {
    // With an error code remove_all reports a failed removal instead of throwing it, which out of
    // a destructor would end the process.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The destructor deletes the directory, so a copy would remove the tree while the other object
  // still uses it.
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;

  // `driver` empty: a device without driver; `device` empty: no device at all.
  void add(const std::string& name, int index, const std::string& device, const std::string& driver,
           const std::string& marker = "") {
    // With a device, the name must be new in this tree, and with a driver the device must be new
    // too: creating a link that exists throws.
    const fs::path dir = root_ / "sys/class/net" / name;
    fs::create_directories(dir);
    write(dir / "type", "1");
    write(dir / "ifindex", std::to_string(index));
    // The marker is an empty subdirectory, such as "bridge" or "wireless", whose presence is the
    // whole message.
    if (!marker.empty()) fs::create_directories(dir / marker);
    if (device.empty()) return;
    const fs::path deviceDir = root_ / "sys/devices" / device;
    fs::create_directories(deviceDir);
    fs::create_directory_symlink(deviceDir, dir / "device");
    if (driver.empty()) return;
    const fs::path driverDir = root_ / "sys/bus/drivers" / driver;
    fs::create_directories(driverDir);
    fs::create_directory_symlink(driverDir, deviceDir / "driver");
  }
  const fs::path& root() const { return root_; }
  // canonical resolves links in the temporary path as well, so the result can be compared with a
  // fully resolved device path. It throws when the device was not added first.
  fs::path device(const std::string& path) const { return fs::canonical(root_ / "sys/devices" / path); }

 private:
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // helper reads the file.
  static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }
  static inline int next_ = 0;
  fs::path root_;
};

// The machine the fixtures stand for: an iPad over ipheth, a tablet over cdc_ncm, a bridge
// without device, Wi-Fi, a container bridge and a veth end named as the peer-to-peer link.
void addMachine(SysfsTree& tree) {
  tree.add("wlan0", 2, "pci0000:00/0000:00:14.3", "iwlwifi", "wireless");
  tree.add("eth1", 3, "pci0000:00/0000:00:14.0/usb1/1-2/1-2:4.2", "ipheth");
  tree.add("usb0", 4, "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", "cdc_ncm");
  tree.add("bridge100", 5, "", "", "bridge");
  // Carries the same marker as bridge100 but is expected to be refused for USB: being a bridge is
  // not enough.
  tree.add("docker0", 6, "", "", "bridge");
  tree.add("awdl0", 7, "", "");
  // Sits below a usb device path but is expected to be refused for USB, so the path alone does not
  // qualify an interface either.
  tree.add("enx00e04c", 8, "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0", "r8152");
}

platform::network::TxtRecord helperTxt() {
  return framework::networking::p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1, "1"});
}

TEST(NetworkInterfaces, EachConfigurationAllowsItsInterfacesOnly) {
  SysfsTree tree;
  addMachine(tree);
  const ESNetworkHelper helper(tree.root());
  struct Case {
    const char* name;
    bool awdl;
    bool usb;
  };
  // awdl1, the empty name, USB0 and en0 are not in the tree. USB0 also shows that case matters, as
  // usb0 is allowed.
  const Case cases[] = {
      {"awdl0", true, false},  {"awdl1", false, false},  {"", false, false},    {"eth1", false, true},
      {"usb0", false, true},   {"bridge100", false, true}, {"wlan0", false, false}, {"docker0", false, false},
      {"enx00e04c", false, false}, {"USB0", false, false}, {"en0", false, false},
  };
  // The same expectations hold for both protocols, each with its own socket role, so the answer
  // must depend on the interface kind alone.
  for (ESProtocol protocol : {ESProtocol::tcp, ESProtocol::udp}) {
    const auto role = protocol == ESProtocol::tcp ? ESConfig::SocketRole::Coordinator : ESConfig::SocketRole::SessionData;
    const ESConfig awdl(protocol, role, ESInterface::awdl0, helperTxt());
    const ESConfig usb(protocol, role, ESInterface::usb, helperTxt());
    for (const auto& c : cases) {
      EXPECT_EQ(awdl.isInterfaceAllowed(c.name, helper), c.awdl) << awdl.description() << " " << c.name;
      EXPECT_EQ(usb.isInterfaceAllowed(c.name, helper), c.usb) << usb.description() << " " << c.name;
    }
  }
}

TEST(NetworkInterfaces, TheUsbListIsSortedAndCarriesResolvedDevicePaths) {
  SysfsTree tree;
  addMachine(tree);
  const auto usb = ESConfig::usbNetworkInterfaces(ESNetworkHelper(tree.root()));
  std::vector<std::string> names;
  for (const auto& entry : usb) names.push_back(entry.bsdName);
  // The order follows the numbers 0, 1 and 100. Neither the text order nor the ifindex order,
  // which is 3, 4, 5 for eth1, usb0, bridge100, would give it.
  EXPECT_EQ(names, (std::vector<std::string>{"usb0", "eth1", "bridge100"}));
  // An assertion rather than an expectation, because the lines below index into the list.
  ASSERT_EQ(usb.size(), 3u);
  EXPECT_EQ(usb[1].ioPathMatch, std::vector<std::string>{tree.device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:4.2").string()});
  EXPECT_EQ(usb[1].driver, "ipheth");
  EXPECT_EQ(usb[1].interface, "Ethernet");
  EXPECT_FALSE(usb[1].isHidden);
  // bridge100 has no device link, so it carries no path list at all rather than an empty one.
  EXPECT_EQ(usb[2].ioPathMatch, std::nullopt);
  EXPECT_EQ(usb[2].interface, "Bridge");
}

TEST(NetworkInterfaces, NamesSortByTheirNumberThenAsText) {
  std::vector<std::string> names{"en10", "en2", "bridge0", "en0", "anpi1"};
  // bridge0 and en0 share the number 0 and anpi1 has 1, so text decides within 0 and the number
  // puts en2 before en10, which text alone would reverse.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return interfaceNameLess(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"bridge0", "en0", "anpi1", "en2", "en10"}));
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // The twenty-digit number does not fit 64 bits and is expected before en1, so overflow must not
  // count as a large number. eth0.5 is expected before eth1, so the 5 after the dot must not be
  // taken as its number.
  const Case cases[] = {
      {"en2", "en10", true},          {"en10", "en2", false},      {"en1", "bridge100", true},
      {"bridge0", "en0", true},       {"en-1", "en0", true},        {"en+2", "en1", false},
      {"lo", "en0", false},           {"en0", "lo", false},         {"en99999999999999999999", "en1", true},
      {"eth0.5", "eth1", true},       {"eth1", "eth0.5", false},    {"a", "b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(interfaceNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

ESNetworkInterface named(const std::string& name, const char* type = nullptr, bool hidden = false) {
  ESNetworkInterface entry;
  entry.bsdName = name;
  // A null type leaves the field at its default, which makes the entry differ from one with a type
  // when lists are compared.
  if (type) entry.interface = type;
  entry.isHidden = hidden;
  return entry;
}

TEST(NetworkInterfaces, ListsMergeByNameKeepingTheFirstSourcesEntry) {
  std::vector<std::string> knownAtProbe;
  ESNetworkHelper::Sources sources{
      [] { return ESNetworkInterfaces{named("en1", "Ethernet"), named("en0", "IEEE80211")}; },
      [] { return ESNetworkInterfaces{named("en1", "Bridge"), named("en2"), named("en2")}; },
      [&](const std::vector<std::string>& known) {
        // Keeps what the third source was told, so the test can check it after the listing.
        knownAtProbe = known;
        return ESNetworkInterfaces{named("en12", nullptr, true), named("en0", nullptr, true)};
      },
  };
  const ESNetworkHelper helper("/nonexistent", sources);
  const auto all = helper.allInterfaces(true);
  // The third source gets the names gathered so far in the order they were found, before sorting
  // and with the double en2 kept.
  EXPECT_EQ(knownAtProbe, (std::vector<std::string>{"en1", "en0", "en2", "en2"}));
  // The second source's en1 and the third's en0 are dropped because those names were already
  // listed. Both en2 stay, since a source is compared with the earlier lists and not with itself.
  // The numbers then sort as 0, 1, 2, 2, 12.
  EXPECT_EQ(all, (ESNetworkInterfaces{named("en0", "IEEE80211"), named("en1", "Ethernet"), named("en2"), named("en2"),
                                      named("en12", nullptr, true)}));
  // Without hidden entries en12 drops out, which leaves four of the five.
  EXPECT_EQ(helper.allInterfaces(false).size(), 4u);

  ESNetworkInterfaces list{named("a0")};
  // The new a0 loses to the one already there even though its type differs, while both b0 are new
  // to the list and are kept.
  appendNewEntries(list, {named("a0", "x"), named("b0"), named("b0")});
  EXPECT_EQ(list, (ESNetworkInterfaces{named("a0"), named("b0"), named("b0")}));
}

TEST(NetworkInterfaces, AnUnreadableSystemListIsOneErrorLineAndTheOtherSourcesRemain) {
  connectivity_fakes::LogCapture capture;
  ESNetworkHelper::Sources sources;
  // Just the service source is set, so the system list has to come from the root, which does not
  // exist.
  sources.service = [] { return ESNetworkInterfaces{named("bridge3")}; };
  const ESNetworkHelper helper("/nonexistent-p2p-root", sources);
  const auto all = helper.allInterfaces(true);
  EXPECT_EQ(all, ESNetworkInterfaces{named("bridge3")});
  // Counted before the next query, so the one line belongs to a single listing.
  EXPECT_EQ(capture.count("failed to obtain interface list from `SCNetworkInterfaceCopyAll()`"), 1u);
  EXPECT_EQ(helper.usbNetworkInterfaces(), ESNetworkInterfaces{named("bridge3")});
}

TEST(NetworkInterfaces, ADeviceLookupRefusesNamesThatAreNotPlainInterfaceNames) {
  SysfsTree tree;
  addMachine(tree);
  const ESNetworkHelper helper(tree.root());
  // "../net/eth1" and "eth1/.." would lead to directories that exist in this tree, so the missing
  // result must come from checking the name and not from a failed lookup.
  for (const char* name : {"", ".", "..", "../net/eth1", "eth1/.."}) EXPECT_EQ(helper.ioServicePaths(name), std::nullopt) << name;
  EXPECT_TRUE(helper.ioServicePaths("eth1").has_value());
}

// Run inside a network and mount namespace of its own (see the test below): lists the real
// system's interfaces.
TEST(NetworkInterfaces, InANamespaceTheRealBackendListsASoftwareLinkAsNotUsb) {
  // The variable tells the two runs apart: it is unset in the outer run, and the script sets it to
  // the link's name for the inner one.
  const char* inside = std::getenv("P2P_NAMESPACE_LINK");
  if (!inside) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    // The path of the running test binary, so the inner run executes the same code.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // A dummy link where the kernel has that driver, else a veth pair whose other end is awdl0.
    const std::string script =
        "mount -t sysfs sysfs /sys || exit 77; "
        "if ip link add p2plink0 type dummy 2>/dev/null; then :; "
        "else ip link add p2plink0 type veth peer name awdl0 || exit 77; fi; "
        "P2P_NAMESPACE_LINK=p2plink0 exec '" + self +
        "' --gtest_filter=NetworkInterfaces.InANamespaceTheRealBackendListsASoftwareLinkAsNotUsb";
    // The new mount namespace lets the script mount a sysfs that shows the new network namespace,
    // and private propagation keeps that mount from reaching the host.
    const std::string command = "unshare --net --mount --propagation private sh -c \"" + script + "\" >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // The script exits with 77 when it cannot mount sysfs or make a link, which skips the test.
    // Another nonzero status, such as a failed check in the inner run, fails it below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the check inside the namespace failed";
    return;
  }
  const ESNetworkHelper helper;
  const auto all = helper.allInterfaces(true);
  const auto link = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.bsdName == inside; });
  ASSERT_NE(link, all.end());
  EXPECT_FALSE(link->isUSB());
  // A new network namespace starts without the host's interfaces, so a USB device plugged into the
  // machine cannot appear here.
  EXPECT_TRUE(helper.usbNetworkInterfaces().empty());
  const ESConfig usb(ESProtocol::tcp, ESConfig::SocketRole::Coordinator, ESInterface::usb, helperTxt());
  EXPECT_FALSE(usb.isInterfaceAllowed(inside, helper));
}

}  // namespace

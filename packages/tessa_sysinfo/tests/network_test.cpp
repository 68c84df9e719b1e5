/*
 * Tests the network queries at three levels. FakeSysfs builds small trees for the platform calls
 * to read, giving fixed interfaces, routes and neighbours; a few tests read this machine itself;
 * and one builds a real network namespace. That last test starts this same program inside the
 * namespace, where ChildListsAdapters prints what it finds, and then parses the printed lines, so
 * the two must agree on their format. It needs root and the ip tool and skips itself otherwise.
 */
#include "tessa_sysinfo/network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "sorvik_utils/log.h"

namespace tessa_sysinfo::network {
namespace {

namespace fs = std::filesystem;
namespace sc = platform::systemconfiguration;
using sorvik_utils::log::ScopedCapture;

IpAddr ip(const std::string& text) { return *IpAddr::parse(text); }

// A sysfs-like tree of network interfaces.
class FakeSysfs {
 public:
  FakeSysfs() {
    // The process id separates concurrent runs and the counter separates trees within one run, as
    // when a test builds one per case.
    root_ = fs::temp_directory_path() / ("tessa_sysinfo_net_" + std::to_string(::getpid()) + "_" + std::to_string(n_++));
    fs::create_directories(root_ / "sys/devices/pci0/eth" / "driver_e1000e");
    fs::create_directories(root_ / "sys/bus/thunderbolt");
    fs::create_directories(root_ / "sys/drivers/thunderbolt-net");
  }
  ~FakeSysfs() { fs::remove_all(root_); }
  // Returns the new folder so the caller can add what marks a kind, such as a bridge folder or an
  // iflink file. With no devtype the uevent file has no DEVTYPE line.
  fs::path add(const std::string& name, int index, const std::string& type, const std::string& devtype = "") {
    const fs::path dir = root_ / "sys/class/net" / name;
    fs::create_directories(dir);
    std::ofstream(dir / "type") << type << "\n";
    std::ofstream(dir / "ifindex") << index << "\n";
    std::ofstream(dir / "uevent") << "INTERFACE=" << name << "\n" << (devtype.empty() ? "" : "DEVTYPE=" + devtype + "\n");
    return dir;
  }
  // Follows the link layout of sysfs: the interface's device link leads to a device folder, whose
  // subsystem and driver links end in the bus and driver names. The folder passed in must come
  // from add, since its last part names the device folder.
  void with_device(const fs::path& dir, const std::string& subsystem, const std::string& driver) {
    const fs::path dev = root_ / "sys/devices" / dir.filename();
    fs::create_directories(dev);
    fs::create_directory_symlink(root_ / "sys/bus" / subsystem, dev / "subsystem");
    fs::create_directories(root_ / "sys/drivers" / driver);
    fs::create_directory_symlink(root_ / "sys/drivers" / driver, dev / "driver");
    fs::create_directory_symlink(dev, dir / "device");
  }
  const fs::path& root() const { return root_; }

 private:
  static inline int n_ = 0;
  fs::path root_;
};

TEST(InterfaceKinds, ClassedByWhatTheyReallyAre) {
  FakeSysfs t;
  t.with_device(t.add("eth0", 2, "1"), "pci", "e1000e");
  t.with_device(t.add("enx00e04c", 3, "1"), "usb", "r8152");  // USB Ethernet is Ethernet
  const auto wl = t.add("wlan0", 4, "1", "wlan");
  t.with_device(wl, "pci", "iwlwifi");
  fs::create_directories(wl / "wireless");
  t.with_device(t.add("thunderbolt0", 5, "1"), "thunderbolt", "thunderbolt-net");
  fs::create_directories(t.add("docker0", 6, "1", "bridge") / "bridge");
  fs::create_directories(t.add("virbr0", 7, "1", "bridge") / "bridge");
  // 12 differs from its own index 8; tap0 and dummy0 below name themselves, 13 and 14, and are
  // expected as virtual.
  std::ofstream(t.add("veth1a2b", 8, "1") / "iflink") << "12\n";  // names its peer
  t.add("tun0", 9, "65534");
  const auto tap = t.add("tap0", 13, "1");
  std::ofstream(tap / "iflink") << "13\n";
  std::ofstream(tap / "tun_flags") << "0x1002\n";
  std::ofstream(t.add("dummy0", 14, "1") / "iflink") << "14\n";
  // Added after index 14 but expected between tun0 and bond0, which shows that the index and not
  // the creation order decides.
  t.add("eth0.100", 10, "1", "vlan");
  fs::create_directories(t.add("bond0", 11, "1", "bond") / "bonding");
  t.add("lo", 1, "772");

  const auto all = sc::copy_all(t.root());
  std::vector<std::pair<std::string, AdapterType>> got;
  for (const auto& ni : all) got.emplace_back(ni.bsd_name, adapter_type(ni.kind));
  const std::vector<std::pair<std::string, AdapterType>> expected = {
      {"eth0", AdapterType::Ethernet},        {"enx00e04c", AdapterType::Ethernet}, {"wlan0", AdapterType::WiFi},
      {"thunderbolt0", AdapterType::Thunderbolt}, {"docker0", AdapterType::Unknown}, {"virbr0", AdapterType::Unknown},
      {"veth1a2b", AdapterType::Ethernet},     {"tun0", AdapterType::Unknown},       {"eth0.100", AdapterType::Unknown},
      {"bond0", AdapterType::Unknown},        {"tap0", AdapterType::Unknown},       {"dummy0", AdapterType::Unknown},
  };
  EXPECT_EQ(got, expected);  // loopback left out, ordered by interface index
  // adapter_type turns both Bridge and Virtual into Unknown, so the kinds are checked directly
  // here to tell them apart.
  EXPECT_EQ(sc::classify(t.root() / "sys/class/net/docker0"), sc::InterfaceKind::Bridge);
  EXPECT_EQ(sc::classify(t.root() / "sys/class/net/veth1a2b"), sc::InterfaceKind::Ethernet);
  EXPECT_EQ(sc::classify(t.root() / "sys/class/net/tap0"), sc::InterfaceKind::Virtual);
  EXPECT_EQ(sc::classify(t.root() / "sys/class/net/dummy0"), sc::InterfaceKind::Virtual);
}

TEST(AdapterTypeNames, ExactNamesOnly) {
  for (auto t : {AdapterType::Unknown, AdapterType::WiFi, AdapterType::P2PWiFi, AdapterType::Ethernet, AdapterType::USB,
                 AdapterType::Thunderbolt, AdapterType::P2PUSB}) {
    // A round trip, so a value missing from the list in adapter_type_from_name fails here.
    EXPECT_EQ(adapter_type_from_name(to_string(t)), t);
  }
  EXPECT_EQ(to_string(AdapterType::P2PUSB), "P2PUSB");
  EXPECT_FALSE(adapter_type_from_name("thunderbolt"));
  EXPECT_FALSE(adapter_type_from_name("Wifi"));
}

TEST(Addresses, LinkLocalIpv4SortsLast) {
  std::vector<IpAddr> v = {ip("169.254.1.2"), ip("192.168.1.5")};
  sort_link_local_last(v);
  EXPECT_EQ(v, (std::vector<IpAddr>{ip("192.168.1.5"), ip("169.254.1.2")}));
  std::vector<IpAddr> w = {ip("169.254.9.9"), ip("10.0.0.1"), ip("169.254.1.1"), ip("10.0.0.2")};
  sort_link_local_last(w);
  EXPECT_EQ(w, (std::vector<IpAddr>{ip("10.0.0.1"), ip("10.0.0.2"), ip("169.254.9.9"), ip("169.254.1.1")}));
  // The IPv6 address splits the list into two runs of one address each, so nothing moves.
  std::vector<IpAddr> x = {ip("169.254.1.1"), ip("fe80::1"), ip("10.0.0.1")};
  sort_link_local_last(x);  // an IPv6 address keeps its place and compares equal to everything
  EXPECT_EQ(x[1], ip("fe80::1"));
}

TEST(Adapters, ThisMachineWithoutLoopback) {
  const auto adapters = get_network_adapters(Sources{"/", std::make_shared<platform::corewlan::FixedWifiClient>(
                                                               std::nullopt, std::nullopt, 0.0)});
  ASSERT_TRUE(adapters) << adapters.error().to_string();
  for (const auto& a : *adapters) {
    EXPECT_NE(a.name, "lo");
    for (const auto& addr : a.ips) EXPECT_FALSE(!addr.v6 && addr.bytes[0] == 127) << a.name;
  }
  const auto loopback = adapter_for_address(*adapters, ip("127.0.0.1"));
  EXPECT_FALSE(loopback);
  // adapter_type has no case that gives P2PUSB, so the list is empty on every machine.
  EXPECT_TRUE(get_ip_addresses(AdapterType::P2PUSB, std::nullopt)->empty());
}

TEST(Adapters, WifiSpeedsAndConnectedNetworks) {
  auto joined = std::make_shared<platform::corewlan::FixedWifiClient>("wlan0", "Home", 866.7);
  EXPECT_EQ(get_connected_networks(Sources{"/", joined}), (std::vector<std::string>{"Home"}));
  auto none = std::make_shared<platform::corewlan::FixedWifiClient>(std::nullopt, std::nullopt, 0.0);
  // Starts after the joined client was asked, so only the two calls below are counted; both must
  // warn, not just the first.
  ScopedCapture capture;
  EXPECT_TRUE(get_connected_networks(Sources{"/", none}).empty());
  EXPECT_TRUE(get_connected_networks(Sources{"/", none}).empty());
  EXPECT_EQ(capture.count("get_connected_networks() will return nothing without location services enabled"), 2u);
  EXPECT_FALSE(WiFiManager{}.connected_interface());
}

TEST(Adapters, RealWifiClientWithoutWirelessAdapters) {
  bool wireless = false;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty loop, not an exception, and
  // wireless stays false.
  for (const auto& e : fs::directory_iterator("/sys/class/net", ec)) wireless |= fs::exists(e.path() / "wireless");
  if (wireless) GTEST_SKIP() << "this machine has a wireless adapter";
  auto client = platform::corewlan::shared_wifi_client();
  EXPECT_FALSE(client->interface_name());
  EXPECT_FALSE(client->ssid());
  EXPECT_EQ(client->transmit_rate(), 0.0);
}

TEST(DefaultRoute, MissingRouteIsAnErrorAfterOneLogLine) {
  FakeSysfs t;
  fs::create_directories(t.root() / "proc/net");
  // Only the heading row, so the table is readable but holds no route. The null Wi-Fi client below
  // is fine, as get_default_ips does not use it.
  std::ofstream(t.root() / "proc/net/route") << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n";
  ScopedCapture capture;
  const auto r = get_default_ips(std::nullopt, Sources{t.root(), nullptr});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Error fetching default network adapter information");
  EXPECT_EQ(capture.count("Error fetching default network interface: no default route"), 1u);
}

TEST(DefaultRoute, GatewayWithItsHardwareAddress) {
  struct Case {
    const char* what;
    std::string route;
    std::string arp;
    // Empty when no gateway is expected; an empty hardware with a set interface means a gateway
    // whose hardware address is unknown.
    std::optional<std::string> interface;
    std::optional<std::string> hardware;
  };
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  const std::string arp_header = "IP address       HW type     Flags       HW address            Mask     Device\n";
  const std::string subnet = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  // The kernel prints each address as a hexadecimal word, so on a little-endian machine the byte
  // pairs are read from the right: 010200C0 is C0 00 02 01, or 192.0.2.1. The zero destination and
  // mask make this the default route.
  const std::string via_gateway = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  // The first case puts another neighbour ahead of the gateway and writes the hardware address in
  // capitals, so it tests both the match by address and the lower-case result.
  const std::vector<Case> cases = {
      {"known neighbour", subnet + via_gateway,
       "192.0.2.9        0x1         0x2         02:00:00:00:00:09     *        eth0\n"
       "192.0.2.1        0x1         0x2         02:FC:00:00:00:05     *        eth0\n",
       "eth0", "02:fc:00:00:00:05"},
      {"neighbour not answering", via_gateway, "192.0.2.1        0x1         0x0         00:00:00:00:00:00     *        eth0\n",
       "eth0", std::nullopt},
      {"same address on another interface", via_gateway,
       "192.0.2.1        0x1         0x2         02:fc:00:00:00:05     *        wlan0\n", "eth0", std::nullopt},
      {"default route without a gateway", "va\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "",
       std::nullopt, std::nullopt},
      {"no default route", subnet, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSysfs t;
    fs::create_directories(t.root() / "proc/net");
    std::ofstream(t.root() / "proc/net/route") << header << c.route;
    std::ofstream(t.root() / "proc/net/arp") << arp_header << c.arp;
    const auto gateway = sc::default_gateway(t.root());
    ASSERT_EQ(gateway.has_value(), c.interface.has_value());
    if (!gateway) continue;
    EXPECT_EQ(gateway->interface, *c.interface);
    EXPECT_EQ(gateway->address, ip("192.0.2.1"));
    EXPECT_EQ(gateway->hardware_address, c.hardware);
  }
}

// Inside a network namespace made here: a veth pair, a bridge and a default route, listed by this
// same test program re-run in the namespace (sysfs shows the namespace's interfaces only there).
TEST(NetworkNamespace, ChildListsAdapters) {
  if (!std::getenv("TESSA_SYSINFO_NETNS_CHILD")) GTEST_SKIP() << "runs inside the namespace test only";
  const auto adapters = get_network_adapters(Sources{"/", nullptr});
  ASSERT_TRUE(adapters);
  for (const auto& a : *adapters) {
    // The parent parses these lines: the word ADAPTER, the name, the kind, then the addresses,
    // with single spaces between.
    std::printf("ADAPTER %s %s", a.name.c_str(), std::string(to_string(a.if_type)).c_str());
    for (const auto& addr : a.ips) std::printf(" %s", addr.to_string().c_str());
    std::printf("\n");
  }
  const auto def = get_default_ips(std::nullopt, Sources{"/", nullptr});
  ASSERT_TRUE(def);
  std::printf("DEFAULT");
  for (const auto& addr : *def) std::printf(" %s", addr.to_string().c_str());
  std::printf("\n");
}

int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::string capture_output(const std::string& cmd) {
  std::string out;
  // If the command cannot be started the result is empty. Reading goes on until fread gives 0, so
  // output longer than the 4096-byte buffer is gathered in pieces.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

TEST(NetworkNamespace, VethPairIsEthernetAndBridgeIsNot) {
  // Keeps the child from starting a child of its own.
  if (std::getenv("TESSA_SYSINFO_NETNS_CHILD")) GTEST_SKIP();
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (run("command -v ip") != 0) GTEST_SKIP() << "ip is not installed";
  const std::string ns = "tsi" + std::to_string(::getpid());
  if (run("ip netns add " + ns) != 0) GTEST_SKIP() << "cannot create network namespaces here";
  // Built only after the namespace exists, and its destructor removes it also when a failed ASSERT
  // returns early.
  struct Cleanup {
    std::string ns;
    ~Cleanup() { run("ip netns del " + ns); }
  } cleanup{ns};
  const std::string in = "ip -n " + ns + " ";
  ASSERT_EQ(run(in + "link add va type veth peer name vb"), 0);
  ASSERT_EQ(run(in + "link add brt type bridge"), 0);
  ASSERT_EQ(run(in + "link set vb master brt"), 0);
  ASSERT_EQ(run(in + "addr add 192.0.2.10/24 dev va"), 0);  // documentation range; nothing is sent
  ASSERT_EQ(run(in + "addr add 169.254.7.7/16 dev va"), 0);
  // nodad skips duplicate address detection, during which the address would be tentative.
  ASSERT_EQ(run(in + "addr add 2001:db8::10/64 dev va nodad"), 0);
  // The links must be up before the route is added, as the kernel refuses a route through a device
  // that is down.
  for (const char* link : {"lo", "va", "vb", "brt"}) ASSERT_EQ(run(in + "link set " + link + " up"), 0);
  ASSERT_EQ(run(in + "route add default dev va"), 0);

  // Resolved here because /proc/self/exe names whichever process opens it, and in the command that
  // would be the shell or ip.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string out = capture_output("TESSA_SYSINFO_NETNS_CHILD=1 ip netns exec " + ns + " " + self +
                                         " --gtest_filter=NetworkNamespace.ChildListsAdapters 2>&1");
  std::map<std::string, std::string> adapters;
  std::string default_ips;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ADAPTER ", 0) == 0) {
      std::istringstream row(line.substr(8));
      std::string name, rest;
      row >> name;
      std::getline(row, rest);
      adapters[name] = rest;
    } else if (line.rfind("DEFAULT", 0) == 0) {
      default_ips = line.substr(7);
    }
  }
  ASSERT_EQ(adapters.size(), 3u) << out;  // loopback left out
  // Compared by prefix because the kernel may add its own fe80:: address to an interface that is
  // up.
  EXPECT_TRUE(adapters["va"].starts_with(" Ethernet 192.0.2.10 169.254.7.7 2001:db8::10")) << adapters["va"];
  EXPECT_TRUE(adapters["vb"].starts_with(" Ethernet")) << adapters["vb"];  // a bridge port is still a veth
  EXPECT_TRUE(adapters["brt"].starts_with(" Unknown")) << adapters["brt"];
  // IPv4 before IPv6, each in the kernel's order
  EXPECT_TRUE(default_ips.starts_with(" 192.0.2.10 169.254.7.7 2001:db8::10")) << default_ips;
}

}  // namespace
}  // namespace tessa_sysinfo::network

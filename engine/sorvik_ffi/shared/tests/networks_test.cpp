// The network exports: inside a network namespace made by the test (its interfaces are veth links,
// whether they count as Wi-Fi or Ethernet comes from a tree of our own), and over a Wi-Fi client of
// our own for the joined network's name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvik/networks.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/shared/networks.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_utils/log.h"

namespace {

namespace fs = std::filesystem;
using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_ffi_core::testing::take_string;
using tessa_sysinfo::network::Sources;

// The parent test sets this variable for the copy of the binary it starts inside the namespace.
// Its presence decides which of the two namespace tests runs and which one skips.
constexpr const char* kChildVariable = "SORVIK_FFI_NETNS_CHILD";
const std::string kNoAddresses = "No eligible IPs for manual connect were found in system networks";

// The result is the shell's status, 0 on success. In a chain joined with && the first failing
// command stops the rest and makes the status non-zero.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Addresses are joined in list order, so comparing the string checks their order as well as their
// values.
std::string dotted(const networks_ipv4_addresses_t& list) {
  std::string out;
  for (std::size_t i = 0; i < list.count; ++i) {
    const auto& o = list.addresses[i].octets;
    if (!out.empty()) out += ' ';
    out += std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." + std::to_string(o[3]);
  }
  return out;
}

// A record the functions must leave alone on failure.
networks_ipv4_addresses_t sentinel() {
  // The pointer is never dereferenced. Both fields are non-zero, so a failing call that cleared
  // either one would be noticed by untouched().
  return networks_ipv4_addresses_t{reinterpret_cast<networks_ip_addr_t*>(0x10), 7};
}
bool untouched(const networks_ipv4_addresses_t& r) {
  return r.addresses == reinterpret_cast<networks_ip_addr_t*>(0x10) && r.count == 7;
}

// A sysfs-like tree naming the interfaces `wl0` Wi-Fi and `en0` a wired port.
class AdapterKinds {
 public:
  // Both interfaces have the same type, 1. What marks wl0 as Wi-Fi is the DEVTYPE=wlan line in its
  // uevent file; en0 has a device directory and no such line.
  AdapterKinds() {
    const fs::path net = dir_.path() / "sys/class/net";
    fs::create_directories(net / "wl0");
    std::ofstream(net / "wl0/uevent") << "DEVTYPE=wlan\nINTERFACE=wl0\n";
    std::ofstream(net / "wl0/type") << "1\n";
    std::ofstream(net / "wl0/ifindex") << "2\n";
    fs::create_directories(net / "en0/device");
    std::ofstream(net / "en0/type") << "1\n";
    std::ofstream(net / "en0/ifindex") << "3\n";
  }
  // The second member is the Wi-Fi client, used for the joined network's name. The address checks
  // run without one.
  Sources sources() const { return Sources{dir_.path(), nullptr}; }

 private:
  kv_db::testing::TempDir dir_;
};

// Runs in the namespace, as root there: configures the links itself between the checks.
TEST(NetworksInNamespace, Child) {
  // Without this skip, an ordinary run would apply the ip commands below to the host's own links.
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs inside NetworksNamespace.AddressesOfTheDefaultRouteAndOfWifi";
  sorvik_utils::log::ScopedCapture log;
  // Loopback starts out down in a new network namespace.
  ASSERT_EQ(run("ip link set lo up"), 0);

  // No default route.
  auto record = sentinel();
  EXPECT_EQ(take(networks_default_ipv4_addresses(&record)),
            (Outcome{SorvikResultNetworksError, "networks error: Error fetching default network adapter information"}));
  EXPECT_TRUE(untouched(record));
  EXPECT_EQ(log.count("networks error: Error fetching default network adapter information"), 1u);

  // A default route through an interface without IPv4.
  ASSERT_EQ(run("ip link add dv0 type veth peer name dv1 && ip addr add 2001:db8::5/64 dev dv0 nodad && "
                "ip link set dv1 up && ip link set dv0 up"), 0);
  ASSERT_EQ(run("ip route add default dev dv0"), 0);
  // The route is found this time but dv0 has IPv6 alone, which gives a different code and text
  // from having no default route.
  EXPECT_EQ(take(networks_default_ipv4_addresses(&record)),
            (Outcome{SorvikResultNetworksWiFiAddressesNotFound, kNoAddresses}));
  EXPECT_TRUE(untouched(record));
  EXPECT_EQ(log.count(kNoAddresses), 1u);

  // Once it has an address, that address comes back.
  ASSERT_EQ(run("ip addr add 192.0.2.44/24 dev dv0"), 0);
  networks_ipv4_addresses_t list{nullptr, 0};
  ASSERT_EQ(take(networks_default_ipv4_addresses(&list)), (Outcome{0, std::nullopt}));
  EXPECT_EQ(dotted(list), "192.0.2.44");
  // The list is passed by value, so `list` keeps its old pointer after the release. It is set back
  // to null before it is used again below.
  EXPECT_EQ(take(networks_ipv4_addresses_free(list)), (Outcome{0, std::nullopt}));

  // Wi-Fi: link-local last, the wired port's address never listed.
  ASSERT_EQ(run("ip link add wl0 type veth peer name wl1 && ip addr add 169.254.10.3/16 dev wl0 && "
                "ip addr add 192.168.1.20/24 dev wl0 && ip link set wl0 up"),
            0);
  // The wired port gets an address of its own, so listing it by mistake would show in the result.
  ASSERT_EQ(run("ip link add en0 type veth peer name en1 && ip addr add 198.51.100.9/24 dev en0 && "
                "ip link set en0 up"), 0);
  // The links are all veth devices. The tree decides what they count as by name, so its names must
  // match the links made above.
  const AdapterKinds kinds;
  list = {nullptr, 0};
  ASSERT_EQ(take(sorvik_ffi_shared::networks::wifi_ipv4_addresses(&list, kinds.sources())), (Outcome{0, std::nullopt}));
  EXPECT_EQ(dotted(list), "192.168.1.20 169.254.10.3");
  EXPECT_EQ(take(networks_ipv4_addresses_free(list)), (Outcome{0, std::nullopt}));

  // Only the wired port has addresses: none for Wi-Fi.
  ASSERT_EQ(run("ip addr flush dev wl0"), 0);
  record = sentinel();
  EXPECT_EQ(take(sorvik_ffi_shared::networks::wifi_ipv4_addresses(&record, kinds.sources())),
            (Outcome{SorvikResultNetworksWiFiAddressesNotFound, kNoAddresses}));
  EXPECT_TRUE(untouched(record));
}

// This reads the command's standard output to its end; a caller that wants the error output too
// adds 2>&1. If the pipe cannot be opened the result is an empty string.
std::string capture_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

TEST(NetworksNamespace, AddressesOfTheDefaultRouteAndOfWifi) {
  // A process that is already the child must not start another namespace.
  if (std::getenv(kChildVariable)) GTEST_SKIP();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  if (run("command -v ip") != 0) GTEST_SKIP() << "ip is not installed";
  // The process id in the name keeps test runs at the same time from colliding.
  const std::string ns = "sfn" + std::to_string(::getpid());
  if (run("ip netns add " + ns) != 0) GTEST_SKIP() << "network namespaces cannot be made here";
  // The destructor removes the namespace on each way out of the test, also when the expectation at
  // the end fails.
  struct Removal {
    std::string ns;
    ~Removal() { run("ip netns del " + ns); }
  } removal{ns};
  // The child is this same binary, found by its resolved path, so the working directory does not
  // matter.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string out = capture_output(std::string(kChildVariable) + "=1 ip netns exec " + ns + " " + self +
                                         " --gtest_filter=NetworksInNamespace.Child 2>&1");
  // The checks ran in another process, so its output is the evidence. A skipped child does not
  // count as passed in gtest's summary, so a skip there fails here.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(Networks, NullRecordsAndEmptyLists) {
  EXPECT_EQ(take(networks_default_ipv4_addresses(nullptr)), (Outcome{-1, "addresses can't be null"}));
  EXPECT_EQ(take(networks_ipv4_addresses(nullptr)), (Outcome{-1, "addresses can't be null"}));
  EXPECT_EQ(take(networks_get_first_connected(nullptr)), (Outcome{-1, "network can't be null"}));
  // A list of no element is not released: its pointer is never read.
  EXPECT_EQ(take(networks_ipv4_addresses_free({reinterpret_cast<networks_ip_addr_t*>(0x10), 0})),
            (Outcome{0, std::nullopt}));
  networks_network_t_free(nullptr);
}

TEST(Networks, JoinedNetworkName) {
  using platform::corewlan::FixedWifiClient;
  sorvik_utils::log::ScopedCapture log;
  // It starts non-null so that the null written when there is no network name can be seen.
  networks_network_t* network = reinterpret_cast<networks_network_t*>(0x10);
  ASSERT_EQ(take(sorvik_ffi_shared::networks::first_connected(
                &network, Sources{"/", std::make_shared<FixedWifiClient>("wl0", std::nullopt, 0.0)})),
            (Outcome{0, std::nullopt}));
  EXPECT_EQ(network, nullptr);
  EXPECT_EQ(log.count("get_connected_networks() will return nothing without location services enabled"), 1u);

  ASSERT_EQ(take(sorvik_ffi_shared::networks::first_connected(
                &network, Sources{"/", std::make_shared<FixedWifiClient>("wl0", "Atelier 5G", 0.0)})),
            (Outcome{0, std::nullopt}));
  // This must be an assertion, since the handle is passed on and released below.
  ASSERT_NE(network, nullptr);
  char* name = nullptr;
  ASSERT_EQ(take(networks_get_name(network, &name)), (Outcome{0, std::nullopt}));
  EXPECT_EQ(take_string(name), "Atelier 5G");
  EXPECT_EQ(take(networks_get_name(network, nullptr)), (Outcome{-1, std::nullopt}));
  EXPECT_EQ(take(networks_get_name(nullptr, &name)), (Outcome{-1, std::nullopt}));
  networks_network_t_free(network);

  // The explicit length 7 keeps the nul byte at index 2 inside the string; built from the literal
  // alone it would end at "At". The network itself is still returned, and the error comes when its
  // name is asked for.
  ASSERT_EQ(take(sorvik_ffi_shared::networks::first_connected(
                &network, Sources{"/", std::make_shared<FixedWifiClient>("wl0", std::string("At\0lier", 7), 0.0)})),
            (Outcome{0, std::nullopt}));
  name = reinterpret_cast<char*>(0x10);
  EXPECT_EQ(take(networks_get_name(network, &name)), (Outcome{SorvikResultInvalidString, std::nullopt}));
  // A name that cannot be a C string leaves the out argument as it was.
  EXPECT_EQ(name, reinterpret_cast<char*>(0x10));
  EXPECT_EQ(log.count("Network name likely isn't C compatible: nul byte found in provided data at position: 2"), 1u);
  networks_network_t_free(network);
}

}  // namespace

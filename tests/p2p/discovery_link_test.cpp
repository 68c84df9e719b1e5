// Discovery over the DNS-SD daemons of scripts/with-p2p-link.sh: the server's advertisement seen
// from the other namespace (and withdrawn once it takes a connection), two inbound connections of
// which one is kept, a listener for an interface that is not there, and a client that finds a
// service published in the other namespace and connects to it. Skips, saying why, outside the
// script.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "discovery_harness.h"
#include "netns_link.h"
#include "framework/Networking/P2P/es_client.h"
#include "framework/Networking/P2P/es_server.h"
#include "platform/network/dnssd_discovery.h"
#include "platform/network/socket_connection.h"
#include "tessa_dnssd/register.h"

namespace p2p_tests {
namespace {

using framework::networking::p2p::ESClient;
using framework::networking::p2p::ESServer;
using Resolution = std::expected<std::shared_ptr<ESPeerConnection>, ESPeerConnectionError>;
using Role = ESConfig::SocketRole;

// The server side's address on the link, dialled from the second namespace.
constexpr const char* kServerAddress = "10.233.0.1";
// Set by Publisher for its child process and read by PublishUntilReleased, which skips itself when
// it is absent.
constexpr const char* kPublishEnv = "SORVIK_P2P_PUBLISH_DONE";
// Not the server test's type, so that the two may run at once on the same link.
constexpr const char* kPublishedType = "_TessaronTovelP2P._tcp";

// Returns standard output only. Error output is dropped and the exit status is not looked at, so a
// command that cannot run gives an empty string, just like one that found nothing.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// Needs SORVIK_P2P_ENTER_B to be set, which SetUp checks before a test body runs.
std::string inB(const std::string& command) { return run(std::string(std::getenv("SORVIK_P2P_ENTER_B")) + " " + command); }

// The resolved "TessaServer" lines that avahi-browse prints in the second namespace.
std::string advertisedInB() {
  std::string found;
  // The options ask avahi-browse to resolve each service, print it in parsable form and exit once
  // it has listed what it knows. Resolved entries start with "=", and these carry the address,
  // port and TXT data the test reads.
  std::istringstream lines(inB("avahi-browse -rpt _TessaronP2P._tcp"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("=;", 0) == 0 && line.find(";TessaServer;") != std::string::npos) found += line + "\n";
  return found;
}

// Field `index` of one line of avahi-browse's parsable output.
std::string field(const std::string& line, std::size_t index) {
  std::istringstream fields(line);
  std::string value;
  // Counts from zero and overwrites value until the wanted field is reached. In
  // "=;awdl0;IPv4;TessaServer;type;domain;host;address;port;txt" index 1 is the interface and
  // index 8 the port.
  for (std::size_t i = 0; i <= index && std::getline(fields, value, ';'); ++i) {
  }
  return value;
}

template <typename Body>
void inNamespaceB(Body&& body) {
  // setns with CLONE_NEWNET moves only the calling thread, so a short-lived thread makes the
  // switch and the test's own thread stays where it was. A socket keeps the namespace it was
  // created in, so what body opens can be used from other threads afterwards. The join keeps the
  // captured references valid.
  std::thread([&] {
    const std::string path = std::string("/run/netns/") + std::getenv("SORVIK_P2P_NETNS_B");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    // Needed only for the setns call. body runs only if the switch succeeded, so nothing is
    // created in the wrong namespace.
    if (fd >= 0) ::close(fd);
    if (entered) body();
  }).join();
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  // The count includes the descriptor that the directory walk itself holds open. It is there on
  // every call, so it cancels out when two counts are compared.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string openList() {
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may be closed between the listing and the read. It then shows an empty target
    // instead of throwing, as this text only explains a failed check.
    std::error_code ignored;
    out += " " + entry.path().filename().string() + "->" + std::filesystem::read_symlink(entry.path(), ignored).string();
  }
  return out;
}

// Collects what the server or client reports. The handler appends under the lock, so the test can
// poll successes() while work goes on elsewhere.
struct Handled {
  std::mutex lock;
  std::vector<Resolution> results;
  // The function captures this, so the Handled must outlive the server or client that holds it. As
  // a fixture member it outlives the locals of the test body.
  framework::networking::p2p::ESResolvedHandler handler() {
    return [this](Resolution result) {
      std::lock_guard guard(lock);
      results.push_back(std::move(result));
    };
  }
  // Failed resolutions stay in results but are not counted, so a test that waits for one success
  // is not ended by an error.
  std::size_t successes() {
    std::lock_guard guard(lock);
    return static_cast<std::size_t>(std::count_if(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }));
  }
};

class DiscoveryLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can use both variables
    // without checking them.
    if (std::getenv("SORVIK_P2P_LINK") == nullptr || std::getenv("SORVIK_P2P_ENTER_B") == nullptr)
      GTEST_SKIP() << "skipped: needs the peer-to-peer link of scripts/with-p2p-link.sh";
  }

  // Sets only the peer side. The functions that make listeners, browsers and connections stay as
  // ESDiscoveryEnvironment provides them, unlike in FakeDiscovery, so these tests use the real
  // ones unless they replace one.
  ESDiscoveryEnvironment environment() {
    ESDiscoveryEnvironment made;
    made.peer.host = host;
    made.peer.mainQueue = main;
    made.peer.deniedPeers = std::make_shared<framework::networking::p2p::ESDeniedPeers>();
    return made;
  }

  std::shared_ptr<p2p_fakes::RecordingESHost> host = [] {
    auto made = std::make_shared<p2p_fakes::RecordingESHost>();
    made->delegate = std::make_shared<HandshakeDelegate>();
    return made;
  }();
  std::shared_ptr<platform::dispatch::ManualMainQueue> main = std::make_shared<platform::dispatch::ManualMainQueue>();
  Handled handled;
};

TEST_F(DiscoveryLinkTest, TheAdvertisementIsSeenAcrossTheLinkAndGoesOnceAConnectionIsTaken) {
  const auto config = makeConfig(ESProtocol::tcp, Role::SessionData);
  {
    // The process's epoll thread and its descriptor come with the first socket watched.
    auto warm = *platform::network::makeSocketListener("awdl0", config.connectionParameters);
    auto warmQueue = std::make_shared<platform::dispatch::SerialQueue>("warm");
    warm->start(warmQueue, [](std::shared_ptr<platform::network::Connection>) {});
    warm->cancel();
  }
  // Taken after the warm-up and before the server exists, so the comparison at the end covers only
  // what the server and the connections opened.
  const auto descriptors = openDescriptors();
  auto server = ESServer::make(config, handled.handler(), environment());
  server->start();
  std::string seen;
  // The predicate also stores the text it found. The checks below and the port for the two
  // connections all come from that same snapshot.
  ASSERT_TRUE(eventually([&] { return !(seen = advertisedInB()).empty(); })) << "TessaServer not seen";
  EXPECT_NE(seen.find("\"app_identity=TessaronDrennor\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"network_protocol_version=1021\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"app_version=2.1\""), std::string::npos) << seen;
  EXPECT_NE(seen.find(";awdl0;"), std::string::npos) << seen;
  // The machine's own namespace never hears of it (its daemon, if any, is on lo only).
  EXPECT_EQ(run("nsenter --net=/proc/1/ns/net env -u DBUS_SYSTEM_BUS_ADDRESS avahi-browse -rpt _TessaronP2P._tcp")
                .find("TessaServer"),
            std::string::npos);

  // Two connections arrive while the queue is held, so both are pending when the first resolves.
  std::shared_ptr<platform::network::Connection> first, second;
  std::promise<void> hold;
  // The future is shared because the block given to async has to be copyable, and a plain
  // std::future is not.
  auto held = hold.get_future().share();
  // Blocks the server's queue until hold is set. Without it the first connection could resolve,
  // and the listener go away, before the second arrived.
  server->processingQueue()->async([held] { held.wait(); });
  auto queue = std::make_shared<platform::dispatch::SerialQueue>("link client");
  // The service may be printed on several lines, so the first is cut out and its field 8, the
  // port, is parsed.
  const auto port = static_cast<std::uint16_t>(std::stoi(field(seen.substr(0, seen.find('\n')), 8)));
  inNamespaceB([&] {
    first = *platform::network::makeSocketConnection({kServerAddress, port, "awdl0"}, config.connectionParameters);
    second = *platform::network::makeSocketConnection({kServerAddress, port, "awdl0"}, config.connectionParameters);
  });
  first->start(queue);
  second->start(queue);
  // Both can become ready while the server's queue is blocked, because the kernel completes TCP
  // handshakes for a listening socket by itself.
  ASSERT_TRUE(eventually([&] { return first->state().kind == ConnectionState::Kind::ready &&
                                      second->state().kind == ConnectionState::Kind::ready; }));
  // Starts before the queue is released, so it holds the lines of both connections being handled.
  connectivity_fakes::LogCapture log;
  hold.set_value();
  // One success and nothing pending together mean that the other connection has been dropped and
  // is not just late.
  ASSERT_TRUE(eventually([&] { return handled.successes() == 1 && server->pendingConnections().empty(); }));
  // Two creations and one cancellation: both connections got as far as a peer connection before
  // one was given up.
  EXPECT_TRUE(eventually([&] { return linesWith(log, " creating new peer connection with interface: awdl0") == 2; }));
  EXPECT_EQ(linesWith(log, " Cancelling connection<"), 1u);
  EXPECT_TRUE(server->hasResolvedConnection());
  EXPECT_FALSE(server->hasListener());
  // The withdrawal has to travel through the daemons to the other namespace, so it is polled for
  // and not checked once.
  EXPECT_TRUE(eventually([&] { return advertisedInB().empty(); })) << "still advertised";

  server->cancelConnections();
  // Waits for the cancellations already queued on the server. The same is done for the client
  // queue below, before the references are dropped.
  server->processingQueue()->sync([] {});
  first->cancel();
  second->cancel();
  queue->sync([] {});
  // What the test itself holds keeps probe sockets: the connections and the one handed over.
  first.reset();
  second.reset();
  // The successful result holds a reference to the peer connection, which would keep its
  // descriptor open and spoil the count.
  handled.results.clear();
  server.reset();
  // Closing may finish a little later on other threads, hence the wait. Fewer descriptors than
  // before are accepted too, and the list of open ones is printed if the count stays too high.
  EXPECT_TRUE(eventually([&] { return openDescriptors() <= descriptors; })) << openDescriptors() << " > " << descriptors
                                                                            << openList();
}

TEST_F(DiscoveryLinkTest, AListenerForAMissingInterfaceLogsItsErrorAndStaysInert) {
  connectivity_fakes::LogCapture log;
  auto config = makeConfig(ESProtocol::tcp, Role::SessionData);
  auto env = environment();
  // Names an interface that does not exist, so making the listener has to fail whatever the
  // configuration would have chosen.
  env.listenInterfaces = [](const ESConfig&) { return std::vector<std::string>{"awdl9"}; };
  auto server = ESServer::make(config, handled.handler(), env);
  server->start();
  // Lets the work that start() queued finish, so the checks below look at the final state and need
  // no polling.
  server->processingQueue()->sync([] {});
  EXPECT_EQ(linesWith(log, " Failed to create NWListener: "), 1u);
  EXPECT_FALSE(server->hasListener());
  EXPECT_FALSE(server->hasResolvedOrResolvingConnection());
}

// Without the link script: the fixture's two namespaces (no DNS-SD daemon there, so a recording
// listener stands for the advertised one and real socket listeners feed it) and its two veth pairs.
TEST(DiscoveryNetnsTest, OnlyTheConnectionOverAwdl0BecomesAPeerConnection) {
  std::string why;
  auto link = NetnsLink::create(why);
  if (!link) GTEST_SKIP() << "skipped: " << why;
  const auto config = makeConfig(ESProtocol::tcp, Role::SessionData);
  auto advertised = std::make_shared<RecordingServiceListener>();
  ESDiscoveryEnvironment env;
  env.peer.host = std::make_shared<p2p_fakes::RecordingESHost>();
  env.peer.mainQueue = std::make_shared<platform::dispatch::ManualMainQueue>();
  env.peer.deniedPeers = std::make_shared<framework::networking::p2p::ESDeniedPeers>();
  // Ignores the requested interfaces and returns the one listener the test holds, so whatever is
  // delivered to it reaches the server as an advertised connection would.
  env.makeListener = [&](const std::vector<std::string>&, ESDiscoveryEnvironment::Parameters)
      -> ESDiscoveryEnvironment::Made<platform::network::ServiceListener> { return advertised; };
  connectivity_fakes::LogCapture log;
  auto server = ESServer::make(config, {}, env);
  server->start();
  // The server has to have taken up the listener before the feed below can deliver anything to it.
  server->processingQueue()->sync([] {});

  std::shared_ptr<platform::network::Listener> onAwdl, onOther;
  // Both listeners are created in the first namespace, one on each veth pair. Their accepted
  // connections go to the same advertised listener, so the server can tell them apart only by the
  // connection itself.
  link->in_a([&] {
    onAwdl = *platform::network::makeSocketListener(NetnsLink::kLinkName, config.connectionParameters);
    onOther = *platform::network::makeSocketListener(NetnsLink::kOtherName, config.connectionParameters);
  });
  auto feed = std::make_shared<platform::dispatch::SerialQueue>("netns feed");
  for (auto* listener : {&onAwdl, &onOther})
    (*listener)->start(feed, [advertised](std::shared_ptr<platform::network::Connection> c) { advertised->deliver(c); });

  std::shared_ptr<platform::network::Connection> other, awdl;
  link->in_b([&] {
    // The connection over the other pair goes first and alone. Its refusal is then seen on its
    // own, and the later success shows that the server goes on accepting after it.
    other = *platform::network::makeSocketConnection({NetnsLink::kOtherA, onOther->port(), NetnsLink::kOtherName},
                                                     config.connectionParameters);
  });
  auto clients = std::make_shared<platform::dispatch::SerialQueue>("netns clients");
  other->start(clients);
  // Waits for the refusal to be logged before checking that nothing is pending or resolved.
  // Checked earlier, those two would hold simply because nothing had arrived yet.
  EXPECT_TRUE(eventually([&] { return linesWith(log, " Detected prohibited interface `p2pb0`. Cancelling endpoint: ") == 1; }));
  EXPECT_TRUE(server->pendingConnections().empty());
  EXPECT_FALSE(server->hasResolvedConnection());

  link->in_b([&] {
    awdl = *platform::network::makeSocketConnection({NetnsLink::kA, onAwdl->port(), NetnsLink::kLinkName},
                                                    config.connectionParameters);
  });
  awdl->start(clients);
  EXPECT_TRUE(eventually([&] { return server->hasResolvedConnection(); }));
  // Still one line after both attempts, so the refused connection never became a peer connection.
  EXPECT_EQ(linesWith(log, " creating new peer connection with interface: awdl0"), 1u);

  // The listeners stop first, so nothing new is fed to the server while it cancels. The two syncs
  // then wait for the queued work before the locals go away.
  onAwdl->cancel();
  onOther->cancel();
  server->cancelConnections();
  server->processingQueue()->sync([] {});
  other->cancel();
  awdl->cancel();
  clients->sync([] {});
}

// Run by the next test in the second namespace: publishes a service with raw entries until the
// file named by SORVIK_P2P_PUBLISH_DONE is gone (at most 30 s).
TEST(DiscoveryLinkPublisher, PublishUntilReleased) {
  // In an ordinary run of the test program the variable is not set and this test skips. Publisher
  // starts the same program again with it set.
  const char* done = std::getenv(kPublishEnv);
  if (done == nullptr) GTEST_SKIP() << "skipped: only run as the publisher of the client test";
  const char* name = std::getenv("SORVIK_P2P_PUBLISH_NAME");
  const auto port = static_cast<std::uint16_t>(std::atoi(std::getenv("SORVIK_P2P_PUBLISH_PORT")));
  // The first three entries match ourRecord(), so the client accepts the service. The other two
  // are edge cases: a key without a value, and two bytes whose length is given because the second
  // is a NUL that would otherwise end the string.
  auto registered = tessa_dnssd::register_::DNSServiceBuilder(kPublishedType, port)
                        .with_name(name)
                        .with_raw_entries({{"app_identity", "TessaronDrennor"},
                                           {"network_protocol_version", "1021"},
                                           {"app_version", "2.1"},
                                           {"flag", std::nullopt},
                                           {"bin", std::string("\xff\x00", 2)}})
                        .register_();
  ASSERT_TRUE(registered.has_value()) << registered.error().display();
  std::printf("published\n");
  // Standard output is a pipe here and so is buffered in full. Without the flush the parent would
  // go on waiting for the "published" line.
  std::fflush(stdout);
  // Ends the child even if the parent dies without removing the file.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::filesystem::exists(done) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A publisher in the second namespace; released by the destructor.
struct Publisher {
  // The path contains the process id and the service name, so two publishers in one test, or two
  // test runs at once, do not share a file.
  std::string done;
  FILE* pipe = nullptr;
  Publisher(const std::string& name, std::uint16_t port) : done("/tmp/p2p-publish-" + std::to_string(::getpid()) + "-" + name) {
    // The file must exist before the child starts, because the child stops as soon as it finds it
    // gone.
    std::ofstream(done) << "";
    // The program's path is resolved here, in this process. Left to the child's shell,
    // /proc/self/exe would name another program. The filter limits the child to the publishing
    // test.
    const std::string command = std::string(std::getenv("SORVIK_P2P_ENTER_B")) + " " + kPublishEnv + "=" + done +
                                " SORVIK_P2P_PUBLISH_NAME=" + name + " SORVIK_P2P_PUBLISH_PORT=" + std::to_string(port) +
                                " " + std::filesystem::read_symlink("/proc/self/exe").string() +
                                " --gtest_filter=DiscoveryLinkPublisher.PublishUntilReleased";
    pipe = ::popen(command.c_str(), "r");
    char line[256];
    // Skips the lines that the test framework prints first and returns at "published", so the
    // service is registered once the constructor is done. If the child ends early, the end of its
    // output ends the loop.
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe))
      if (std::string(line).rfind("published", 0) == 0) break;
  }
  void release() {
    // The file goes first, as that is what tells the child to stop. pclose waits for the child to
    // exit, so in the other order it would wait until the child's 30 seconds ran out.
    std::filesystem::remove(done);
    if (pipe != nullptr) ::pclose(pipe);
    // Makes a second call harmless: the test releases the first publisher itself and the
    // destructor calls release() again.
    pipe = nullptr;
  }
  ~Publisher() { release(); }
};

TEST_F(DiscoveryLinkTest, TheClientTakesTheFirstOfTwoPublishedServicesOnAwdl0) {
  const auto config = makeConfig(ESProtocol::tcp, Role::SessionData);
  std::vector<std::shared_ptr<platform::network::Listener>> listeners(2);
  std::vector<std::shared_ptr<platform::network::Connection>> accepted;
  std::mutex acceptedLock;
  inNamespaceB([&] {
    // Created in the second namespace, where the services are published, so the advertised ports
    // lead to these sockets.
    for (auto& listener : listeners) listener = *platform::network::makeSocketListener("awdl0", config.connectionParameters);
  });
  auto listenQueue = std::make_shared<platform::dispatch::SerialQueue>("link listener");
  for (auto& listener : listeners) {
    listener->start(listenQueue, [&](std::shared_ptr<platform::network::Connection> connection) {
      connection->start(listenQueue);
      std::lock_guard guard(acceptedLock);
      // Keeps the accepted connections alive during the test and lets its end cancel them.
      accepted.push_back(std::move(connection));
    });
  }

  // The platform browser sees the raw entries as the record reads them, and the withdrawal.
  auto browser = *platform::network::makeDnssdBrowser(kPublishedType, "", std::string("awdl0"));
  std::mutex changesLock;
  std::vector<BrowseChange> changes;
  browser->setBrowseResultsChangedHandler([&](const auto&, const std::vector<BrowseChange>& now) {
    std::lock_guard guard(changesLock);
    // Appends each batch, so the whole history is kept and a later removal does not hide an
    // earlier addition.
    changes.insert(changes.end(), now.begin(), now.end());
  });
  auto browseQueue = std::make_shared<platform::dispatch::SerialQueue>("link browser");
  browser->start(browseQueue);
  auto addedCount = [&] {
    std::lock_guard guard(changesLock);
    return std::count_if(changes.begin(), changes.end(), [](const auto& c) { return c.kind == BrowseChange::Kind::added; });
  };

  // Each constructor returns only after its service is registered, so both are published before
  // the client starts.
  Publisher first("TessaPeer", listeners[0]->port());
  Publisher second("TessaPeer2", listeners[1]->port());
  auto env = environment();
  // Ignores the type the client asks for and browses the test's own type. No interface is given,
  // so the browser itself does not narrow the results to awdl0.
  env.makeBrowser = [](const std::string&, ESDiscoveryEnvironment::Parameters) {
    return platform::network::makeDnssdBrowser(kPublishedType, "", std::nullopt);
  };
  auto client = ESClient::make(config, handled.handler(), env);
  client->start();
  ASSERT_TRUE(eventually([&] { return handled.successes() == 1; })) << client->description();
  ASSERT_TRUE(eventually([&] { return addedCount() == 2; }));
  // Gives a second resolution the chance to appear before the count is checked again: each sync
  // lets work queued by the previous round run.
  for (int i = 0; i < 4; ++i) client->processingQueue()->sync([] {});
  EXPECT_EQ(handled.successes(), 1u);
  EXPECT_TRUE(client->pendingConnections().empty());
  auto resolved = client->resolvedConnection();
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->interface(ESPeerConnection::Endpoint::local)->name, "awdl0");
  // Which service is seen first is not fixed, so either listener's port will do.
  const auto port = resolved->connection()->currentPath().remoteEndpoint->port;
  EXPECT_TRUE(port == listeners[0]->port() || port == listeners[1]->port()) << port;

  {
    // The block ends before the wait below, whose predicate takes the same mutex.
    std::lock_guard guard(changesLock);
    ASSERT_FALSE(changes.empty());
    ASSERT_TRUE(changes.front().result.txtRecord);
    // It does not matter which service came first, since both are published with the same entries.
    const auto& txt = *changes.front().result.txtRecord;
    EXPECT_EQ(txt.text("app_identity"), "TessaronDrennor");
    // A key without a value has no text. The bytes of "bin" give none either: 0xff cannot occur in
    // UTF-8.
    EXPECT_EQ(txt.text("flag"), std::nullopt);
    EXPECT_EQ(txt.text("bin"), std::nullopt);
  }
  // Removes only the first service and waits for its child to exit. The browser should then report
  // a removal, while the second stays published until its destructor runs.
  first.release();
  EXPECT_TRUE(eventually([&] {
    std::lock_guard guard(changesLock);
    return std::any_of(changes.begin(), changes.end(), [](const auto& c) { return c.kind == BrowseChange::Kind::removed; });
  }));
  browser->cancel();
  client->stopAll();
  for (auto& listener : listeners) listener->cancel();
  // Held to the end of the test, because the accept handler adds to the same list from the
  // listener queue.
  std::lock_guard guard(acceptedLock);
  for (auto& connection : accepted) connection->cancel();
}

}  // namespace
}  // namespace p2p_tests

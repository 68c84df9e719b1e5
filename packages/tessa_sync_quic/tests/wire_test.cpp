// What the listener puts on the wire beyond the handshake's texts: the source address of its
// replies, the certificate-authority hint of its certificate request, packet sizes after path MTU
// discovery, whether its session keys reach a key log, and a stream's bytes over a lossy link.
#include "quic_fixture.h"
#include "tessa_sync_quic/internal/connection_core.h"
#include "tessa_sync_quic/internal/endpoint.h"
#include "tessa_sync_quic/internal/tls.h"
#include "two_address_link.h"
#include "udp_relay.h"

#include <arpa/inet.h>
#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <netinet/ip.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <set>

namespace tessa_sync_quic::server {
namespace {

using namespace std::chrono_literals;
using testing::Direction;
using testing::Tablet;
using testing::TwoAddressLink;
using testing::UdpRelay;

using Wire = testing::QuicFixture;

// The listener binds the wildcard address, so the source of its replies isn't fixed by the socket.
// Left to itself, Linux would normally answer with the subnet's primary address. That makes the
// secondary address the telling case, with the primary one checked after it.
TEST_F(Wire, RepliesLeaveFromTheAddressTheTabletContacted) {
  auto link = TwoAddressLink::create();
  if (!link) GTEST_SKIP() << "needs root and `ip` to make network namespaces";
  std::optional<QuicListener> wildcard;
  link->in_server([&] {
    auto options = loopback_options();
    options.address = "0.0.0.0";
    auto created = QuicListener::server(0, store_, options);
    // A failed creation leaves wildcard empty, and the assertion after the lambda reports it from
    // the test's own body.
    if (created) wildcard.emplace(std::move(created->first));
  });
  ASSERT_TRUE(wildcard.has_value());
  // The listener was made with port 0, so the port the system picked is read back for the client
  // and for the packet filter.
  const std::uint16_t port = wildcard->local_addr()->port();
  const Tablet tablet = paired_tablet();

  for (const char* contacted : {TwoAddressLink::kSecondary, TwoAddressLink::kPrimary}) {
    SCOPED_TRACE(contacted);
    std::optional<std::expected<QuicConnection, Error>> client;
    std::set<std::string> sources;  // of every UDP datagram from the server's port
    link->in_client([&] {
      // A raw socket sees each UDP datagram that arrives in the namespace, IP header first.
      const int capture = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
      // A fatal assertion here leaves just the lambda, not the test, which is why client is
      // checked again once in_client returns.
      ASSERT_GE(capture, 0);
      auto options = options_for(tablet);
      options.server = *SocketAddress::v4(contacted, port);
      // The capture socket is already open at this point, so the handshake's datagrams queue on it
      // while connect runs and are read afterwards.
      client.emplace(connector_.connect(options));
      std::array<std::uint8_t, 2048> packet{};
      for (;;) {
        const auto n = ::recv(capture, packet.data(), packet.size(), 0);
        // The socket is nonblocking: a negative result means the queue is drained and ends the
        // loop.
        if (n < 0) break;
        // The low four bits of the first byte give the IP header's length in 32-bit words, so 0x45
        // means 5 * 4 = 20 bytes and the UDP header starts at offset 20.
        const std::size_t header = (packet[0] & 0x0f) * 4u;
        // Datagrams too short for the 8-byte UDP header are skipped, and so are those from other
        // ports, such as the client's own. The source port is big-endian: bytes 0x1f 0x90 give
        // 8080.
        if (static_cast<std::size_t>(n) < header + 8 || (packet[header] << 8 | packet[header + 1]) != port) continue;
        char text[INET_ADDRSTRLEN] = {};
        // Offset 12 of an IPv4 header holds the source address, already in the network order
        // inet_ntop expects.
        inet_ntop(AF_INET, packet.data() + 12, text, sizeof text);
        sources.insert(text);
      }
      ::close(capture);
    });
    ASSERT_TRUE(client.has_value());
    EXPECT_TRUE(client->has_value()) << client->error().to_string();
    // Comparing whole sets fails on a stray source address and also when nothing was captured.
    EXPECT_EQ(sources, std::set<std::string>{contacted});
    auto accepted = wildcard->accept_timeout(2s);
    EXPECT_TRUE(accepted.has_value() && accepted->has_value());
  }
  wildcard.reset();
}

// The certificate-authority names of the server's certificate request, as a client sees them.
struct RequestedAuthorities {
  // The state is static because the callback's signature has no pointer through which a test could
  // pass its own. The mutex guards names; chain and key are filled before the callback is
  // installed.
  static inline std::mutex mu;
  static inline std::vector<std::vector<std::uint8_t>> names;
  static inline gnutls_pcert_st chain{};
  static inline gnutls_privkey_t key = nullptr;

  // GnuTLS calls this when the server asks for a certificate, passing the authority names as raw
  // DER. Names are appended, so a second request would show up in the count. Chain and key are
  // lent by pointer and must stay valid through the handshake; the test releases them at its end.
  static int record(gnutls_session_t, const gnutls_datum_t* names_sent, int count, const gnutls_pk_algorithm_t*, int,
                    gnutls_pcert_st** pcert, unsigned* length, gnutls_privkey_t* privkey) {
    std::lock_guard lock(mu);
    for (int i = 0; i < count; ++i) names.emplace_back(names_sent[i].data, names_sent[i].data + names_sent[i].size);
    *pcert = &chain;
    *length = 1;
    *privkey = key;
    return 0;
  }
};

// The test replaces the credentials' certificate selection with its recording callback, completes
// a real handshake, then decodes the name the server sent.
TEST_F(Wire, CertificateRequestNamesLocalhostAsItsAuthority) {
  // The list is static and would otherwise keep names from an earlier run in the same process,
  // breaking the count of one.
  RequestedAuthorities::names.clear();
  const Tablet tablet = paired_tablet();
  internal::TlsIdentity identity{{tablet.der}, internal::TlsIdentity::KeyKind::Pkcs8, testing::identity_of(tablet).private_key.der};
  auto credentials = internal::TlsCredentials::create(internal::TlsCredentials::Side::Client, identity,
                                                      [](std::span<const std::uint8_t>) { return std::optional<internal::CertificateRefusal>(); });
  ASSERT_TRUE(credentials.has_value());
  gnutls_datum_t der{const_cast<unsigned char*>(tablet.der.data()), static_cast<unsigned>(tablet.der.size())};
  ASSERT_EQ(gnutls_pcert_import_x509_raw(&RequestedAuthorities::chain, &der, GNUTLS_X509_FMT_DER, 0), 0);
  ASSERT_EQ(gnutls_privkey_init(&RequestedAuthorities::key), 0);
  gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(tablet.key_pem.data())), static_cast<unsigned>(tablet.key_pem.size())};
  ASSERT_EQ(gnutls_privkey_import_x509_raw(RequestedAuthorities::key, &pem, GNUTLS_X509_FMT_PEM, nullptr, 0), 0);
  // Installed after chain and key are loaded and before connecting, since the callback hands both
  // out as they are.
  gnutls_certificate_set_retrieve_function2((*credentials)->native(), RequestedAuthorities::record);

  sockaddr_in any{};
  any.sin_family = AF_INET;
  auto endpoint = internal::Endpoint::bind(any, std::nullopt, internal::TransportSettings{});
  ASSERT_TRUE(endpoint.has_value());
  auto core = (*endpoint)->connect(*server_addr().ipv4(), *credentials, internal::SessionOptions{false, {"tessaron-sorvik/1.1"}, {}});
  ASSERT_TRUE(core.has_value());
  // The names are read after the handshake completes, by which time the client has answered the
  // certificate request.
  EXPECT_TRUE((*core)->wait_established(internal::Clock::now() + 3s).has_value());
  (*endpoint)->shutdown(0, "");

  std::lock_guard lock(RequestedAuthorities::mu);
  ASSERT_EQ(RequestedAuthorities::names.size(), 1u);
  const auto& name = RequestedAuthorities::names.front();
  gnutls_datum_t dn{const_cast<unsigned char*>(name.data()), static_cast<unsigned>(name.size())};
  gnutls_datum_t text{};
  // The text is allocated by GnuTLS and so is released with gnutls_free.
  ASSERT_EQ(gnutls_x509_rdn_get2(&dn, &text, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data), text.size), "CN=localhost");
  gnutls_free(text.data);
  gnutls_pcert_deinit(&RequestedAuthorities::chain);
  gnutls_privkey_deinit(RequestedAuthorities::key);
}

// The relay sits between the two ends just to measure: it has no delay and no drop rule, and its
// largest datagram towards the client shows how far packets grew.
TEST_F(Wire, StreamTransferGrowsPacketsPastTheMinimumSize) {
  UdpRelay relay(server_addr());
  auto link = open_stream(relay.address());
  ASSERT_TRUE(link.has_value());
  auto& out = link->server_halves.first;
  auto& in = link->client_halves.second;
  out.nonblocking = in.nonblocking = false;

  // 3 MiB is over 2,600 packets of 1200 bytes, so the transfer is long enough for larger packets
  // to appear while it runs.
  const std::vector<std::uint8_t> block(3 << 20, 0x5a);
  // The writer needs its own thread: both halves block, and a write this large could wait for a
  // reader that has not started yet.
  auto sent = std::async(std::launch::async, [&] { return out.write_all(block).has_value(); });
  std::vector<std::uint8_t> received(block.size());
  EXPECT_TRUE(in.read_exact(received).has_value());
  EXPECT_TRUE(sent.get());
  // 1200 bytes until discovery; then up to the largest payload the path was probed for.
  EXPECT_GT(relay.largest(Direction::ToClient), 1200u);
  EXPECT_LE(relay.largest(Direction::ToClient), internal::kMaxUdpPayload);
}

// Packets leave in segmented runs and are acknowledged once per batch read: what a lost one in a
// run, or a lost acknowledgement, costs must still be recovered.
TEST_F(Wire, StreamTransferOverALossyLinkArrivesWholeAndInOrder) {
  // Declared before the relay, so the counters outlive the relay thread that updates them through
  // the rule.
  std::size_t seen[2] = {0, 0};
  // After the handshake's first datagrams: every 40th datagram to the client, every 15th to the server.
  UdpRelay relay(server_addr(), {}, [&seen](Direction direction, std::span<const std::uint8_t>) {
    const std::size_t n = ++seen[static_cast<int>(direction)];
    // Towards the client this drops datagrams 40, 80, 120 and so on; towards the server 30, 45,
    // 60, as number 15 falls within the spared first 20.
    return n > 20 && n % (direction == Direction::ToClient ? 40 : 15) == 0;
  });
  auto link = open_stream(relay.address());
  ASSERT_TRUE(link.has_value());
  auto& out = link->server_halves.first;
  auto& in = link->client_halves.second;
  out.nonblocking = in.nonblocking = false;

  std::vector<std::uint8_t> block(2 << 20);
  // The first term repeats every 256 bytes, so the second adds one per 2048 bytes to expose
  // misplaced chunks: byte 0 is 0, while byte 2048 is 1.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
  auto sent = std::async(std::launch::async, [&] { return out.write_all(block).has_value(); });
  std::vector<std::uint8_t> received(block.size());
  EXPECT_TRUE(in.read_exact(received).has_value());
  EXPECT_TRUE(sent.get());
  EXPECT_TRUE(received == block);
  // Without a loss the test would prove nothing about recovery.
  EXPECT_GT(relay.dropped(), 0u);
}

// Runs in a child process of its own: GnuTLS reads SSLKEYLOGFILE once, at its first key log.
void connect_with_key_log(const std::filesystem::path& file, bool asked, const std::function<bool()>& connect) {
  ::setenv("SSLKEYLOGFILE", file.c_str(), 1);
  // The variable is cleared explicitly because the child may inherit it from the environment of
  // the test run.
  if (asked) ::setenv("TESSA_QUIC_KEYLOG", "1", 1);
  else ::unsetenv("TESSA_QUIC_KEYLOG");
  // Exit code 2 separates a failed connection from code 1, a key log in the wrong state.
  if (!connect()) ::_exit(2);
  std::error_code ignored;
  // An empty file counts as not logged, so creating the file without writing keys passes the
  // unasked case.
  const bool logged = std::filesystem::exists(file) && std::filesystem::file_size(file, ignored) > 0;
  ::_exit(logged == asked ? 0 : 1);
}

// The threadsafe style starts the test binary anew for each child and runs this test again up to
// its EXPECT_EXIT, instead of continuing from a fork of a process with running threads.
TEST_F(Wire, SessionKeysReachTheKeyLogOnlyWhenAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Tablet tablet = paired_tablet();
  // Waiting for the server's side as well means both ends got through the handshake before the log
  // is examined.
  const auto connect = [&] { return this->connect(tablet).has_value() && accepted().protocol() == "tessaron-sorvik/1.1"; };
  const auto file = dir_ / "keys.log";
  EXPECT_EXIT(connect_with_key_log(file, false, connect), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(connect_with_key_log(file, true, connect), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessa_sync_quic::server

// Certificates are verified: a gnutls-serv on loopback with a certificate made by certtool is
// refused by default and accepted once its CA file is trusted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tessa_http/client.h"
#include "tessa_http/tests/local_server.h"

namespace tessa_http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns the raw wait status from std::system; zero means the command ran and exited with 0,
// which is all the callers test.
int run(const std::string& command) { return std::system(command.c_str()); }

// Tests readiness with a bare TCP connection, closed at once without a TLS handshake.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return ok;
}

// Creates a throwaway certificate and runs gnutls-serv with it as a child process for each test.
// TearDown also runs after a skipped or failed SetUp, so the initial values of pid_ and dir_ mark
// what was never created.
class TlsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v gnutls-serv >/dev/null && command -v certtool >/dev/null") != 0) {
      GTEST_SKIP() << "gnutls-bin is not installed (scripts/install-deps.sh)";
    }
    char tmpl[] = "/tmp/tessa-http-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The temporary stream closes at the end of the statement, so the template is on disk before
    // certtool reads it. The certificate is both authority and server certificate, and its
    // ip_address entry must match the host in url().
    std::ofstream(dir_ / "cert.cfg") << "cn = \"localhost\"\nip_address = \"127.0.0.1\"\ndns_name = \"localhost\"\n"
                                        "ca\ncert_signing_key\nsigning_key\nencryption_key\ntls_www_server\n"
                                        "expiration_days = 2\n";
    const std::string d = dir_.string();
    ASSERT_EQ(run("certtool --generate-privkey --key-type ecdsa --outfile " + d + "/key.pem >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("certtool --generate-self-signed --load-privkey " + d + "/key.pem --template " + d +
                  "/cert.cfg --outfile " + d + "/cert.pem >/dev/null 2>&1"),
              0);
    // A port that was free a moment ago; gnutls-serv binds it itself.
    {
      testing::SilentListener probe;
      port_ = std::stoi(probe.base_url().substr(probe.base_url().rfind(':') + 1));
    }
    // Everything the child needs is made before the fork: it only calls what is safe there.
    const std::string port = std::to_string(port_);
    const std::string cert = d + "/cert.pem", key = d + "/key.pem";
    // Close-on-exec drops this descriptor in the child, but the dup2 copies on stdout and stderr
    // stay open across the exec.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      ::execlp("gnutls-serv", "gnutls-serv", "--http", "--port", port.c_str(), "--x509certfile", cert.c_str(),
               "--x509keyfile", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(null_fd);
    // Ready when a TCP connection goes through.
    for (int i = 0; i < 200; ++i) {
      // Up to 200 tries with 50 ms pauses give the server about 10 s to start.
      if (accepts_connections(port_)) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "gnutls-serv did not start";
  }
  void TearDown() override {
    // The guard matters: kill with -1 would signal every process this user may signal. The waitpid
    // after it reaps the child so that no zombie stays behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(TlsServer, RefusedWithoutItsAuthorityAcceptedWithIt) {
  // The self-signed certificate is not among the system's authorities, so the handshake fails and
  // no HTTP status exists; the error kind is Transport.
  const auto refused = Client().get(url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Transport);
  EXPECT_FALSE(refused.error().text.empty());

  Options trusting;
  // Being self-signed, the server's certificate is its own authority, so the same file serves as
  // the trusted CA file.
  trusting.ca_file = (dir_ / "cert.pem").string();
  const auto accepted = Client(trusting).get(url());
  ASSERT_TRUE(accepted) << accepted.error().text;
  EXPECT_EQ(accepted->status, 200);
  EXPECT_FALSE(accepted->body.empty());
}

}  // namespace
}  // namespace tessa_http

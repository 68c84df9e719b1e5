/*
 * Helpers for tests that talk to a real avahi-daemon: they check that it answers, make random
 * service types and names, list what is advertised, and run child processes. The listings come
 * from the avahi-browse command, whose semicolon-separated lines are split into fields here, so
 * they show the service as a separate process sees it. A browse command that fails gives a short
 * or empty list rather than an error.
 */
#include "avahi_daemon.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fmt/core.h>

#include "tessa_dnssd/os/apple/dns_sd.h"

extern char** environ;

namespace tessa_dnssd::testing {
namespace {

// Only our own constant commands and generated type names reach the shell.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A shell that cannot be started gives empty output, and the command's exit status is not passed
  // on.
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  // getline yields no field after a final separator: "a;b;" gives "a" and "b", and this adds the
  // empty third. A browse line with an empty TXT field thus keeps its field count.
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

// avahi-browse -p prints TXT entries as "a=1" "b=two"; quotes inside are not expected here.
std::vector<std::string> txt_entries(const std::string& field) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  // Takes the text between each pair of quotes. For "a=1" the quotes sit at 0 and 4, so substr(1,
  // 3) gives a=1 and the search goes on at 5. An unmatched quote ends the scan.
  while ((at = field.find('"', at)) != std::string::npos) {
    const std::size_t end = field.find('"', at + 1);
    if (end == std::string::npos) break;
    entries.push_back(field.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return entries;
}

}  // namespace

// Returns empty text when the daemon can be used, otherwise the reason why not. The environment
// marker is checked first, so without it no daemon is contacted.
std::string loopback_daemon_unavailable() {
  const char* marker = std::getenv("SORVIK_TEST_AVAHI");
  if (marker == nullptr || std::string(marker) != "loopback")
    return "needs the loopback avahi-daemon of scripts/with-test-services.sh (SORVIK_TEST_AVAHI=loopback)";
  auto library = os::apple::dns_sd::system_library();
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType result =
      library->browse(&ref, 0, 0, "_tessaprobe._udp", nullptr, [](auto...) {}, nullptr);
  if (result != kDNSServiceErr_NoError) return fmt::format("avahi-daemon does not answer (DNS-SD error {})", result);
  library->deallocate(ref);
  return {};
}

std::string unique_service_type() {
  std::random_device random;
  // Padded to eight hex digits, so 0xabcd gives "_t0000abcd._udp". The random part lets tests run
  // side by side without seeing each other's services.
  return fmt::format("_t{:08x}._udp", random());
}

std::string unique_name(const std::string& prefix) {
  std::random_device random;
  // The mask keeps 24 bits, which fit the six hex digits.
  return fmt::format("{}-{:06x}", prefix, random() & 0xFFFFFF);
}

std::vector<BrowsedInstance> avahi_browse_resolved(const std::string& type) {
  std::vector<BrowsedInstance> found;
  // -r resolves each instance, -p prints parsable lines and -t exits once the current list is
  // shown; timeout ends a command that hangs.
  std::istringstream lines(run("timeout 10 avahi-browse -rpt " + type + " 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    auto fields = split(line, ';');
    // Only "=" lines carry resolved data, and ten fields are needed before index 9 may be read.
    if (fields.size() < 10 || fields[0] != "=") continue;
    found.push_back({fields[1], fields[3], fields[6], fields[7], std::atoi(fields[8].c_str()), txt_entries(fields[9])});
  }
  return found;
}

std::vector<std::string> avahi_browse_names(const std::string& type) {
  std::vector<std::string> names;
  std::istringstream lines(run("timeout 10 avahi-browse -pt " + type + " 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    auto fields = split(line, ';');
    // A "+" line announces an instance without resolving it. The same name can come up once per
    // interface and protocol, so the list may hold duplicates.
    if (fields.size() >= 4 && fields[0] == "+") names.push_back(fields[3]);
  }
  return names;
}

// `argv` must have at least one element, the program, which is looked up in PATH. The pointers
// refer to the strings in `argv`, which outlive the spawn call.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawnp returns an error number and may leave pid_ unspecified on failure, hence the
  // explicit -1.
  if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
  // Makes a second stop, such as the destructor's after an explicit one, do nothing.
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Once the child has been waited for, its process id may be reused, so it must not be signalled
  // again.
  pid_ = -1;
}

}  // namespace tessa_dnssd::testing

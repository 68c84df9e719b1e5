/*
 * Plays the daemon's side of the DNS-SD calls inside the test process. The register, browse and
 * resolve calls either return a preset error or record their arguments in a new Ref, publish it in
 * refs_, wake waiting tests and run their hook. After that, queue() adds one answer and one pipe
 * byte, and process_result() takes one of each. mutex_ guards refs_, the answer queues and the
 * progress marks, and changed_ tells the wait functions about new references and progress. A
 * handle is a plain pointer to a Ref, valid after deallocate() because refs_ keeps each published
 * Ref until the fake is destroyed.
 */
#include "fake_dns_sd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

namespace tessa_dnssd::testing {
namespace {

// Keeps a null pointer apart from an empty text, so a test can tell an argument that was not given
// from one that was empty.
std::optional<std::string> text_or_none(const char* text) {
  return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

// Resetting to -1 makes a second call harmless, for example when the destructor meets a reference
// that was already deallocated.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Only the soft limit is changed, and it stays raised for the rest of the process. A limit that is
// already high enough is left as it is.
bool make_room_for_descriptors(int needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const auto wanted = static_cast<rlim_t>(needed);
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Closes what was never deallocated; the descriptors of released references are already -1.
FakeDnsSd::~FakeDnsSd() {
  for (auto& ref : refs_) {
    close_fd(ref->read_fd);
    close_fd(ref->write_fd);
  }
}

// The new Ref is not yet in refs_: callers fill in its fields first and then add it under the
// lock, so a waiting test never sees a half-filled one.
std::shared_ptr<FakeDnsSd::Ref> FakeDnsSd::make_ref(Kind kind) {
  auto ref = std::make_shared<Ref>();
  ref->kind = kind;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (descriptor_floor >= 0) {
    // Gives the lowest free descriptor at or above the floor, so 1600 yields 1600 or more. Only
    // the read end is moved, as that is the one handed out by sock_fd().
    int high = ::fcntl(fds[0], F_DUPFD_CLOEXEC, descriptor_floor);
    if (high < 0) throw std::runtime_error("F_DUPFD failed");
    ::close(fds[0]);
    fds[0] = high;
  }
  ref->read_fd = fds[0];
  ref->write_fd = fds[1];
  return ref;
}

void FakeDnsSd::queue(Ref& ref, Answer answer) {
  std::lock_guard lock(mutex_);
  // The answer goes in before the byte, so a reader woken by the byte finds it. On a deallocated
  // reference write_fd is -1: the answer is stored but nothing signals it.
  ref.answers.push_back(std::move(answer));
  const char byte = 1;
  if (ref.write_fd >= 0 && ::write(ref.write_fd, &byte, 1) != 1) throw std::runtime_error("pipe write failed");
}

void FakeDnsSd::hang_up(Ref& ref) {
  std::lock_guard lock(mutex_);
  // Bytes written earlier can still be read; after them the read end reports end of file, and
  // process_result() returns kDNSServiceErr_Unknown.
  close_fd(ref.write_fd);
}

std::vector<std::shared_ptr<FakeDnsSd::Ref>> FakeDnsSd::refs(Kind kind) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Ref>> found;
  for (auto& ref : refs_)
    if (ref->kind == kind) found.push_back(ref);
  return found;
}

// The index counts only references of the given kind, in order of creation and including
// deallocated ones. The result is null if none appears in time.
std::shared_ptr<FakeDnsSd::Ref> FakeDnsSd::wait_for_ref(Kind kind, std::size_t index,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<Ref> found;
  changed_.wait_for(lock, timeout, [&] {
    // Counts afresh at each wake-up. For index 1 the first match compares 0 and the second
    // compares 1, which is the one returned.
    std::size_t seen = 0;
    for (auto& ref : refs_) {
      if (ref->kind != kind) continue;
      if (seen++ == index) {
        found = ref;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool FakeDnsSd::wait_deallocated(Ref& ref, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ref.deallocated; });
}

bool FakeDnsSd::wait_processed(Ref& ref, int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The count rises only after an answer has run, so the callback has returned by then. Answers
  // that fail count too.
  return changed_.wait_for(lock, timeout, [&] { return ref.processed >= count; });
}

bool FakeDnsSd::is_deallocated(Ref& ref) {
  std::lock_guard lock(mutex_);
  return ref.deallocated;
}

FakeDnsSd::Answer FakeDnsSd::registered(std::string name, std::string regtype, std::string domain,
                                        DNSServiceErrorType error) {
  // Copies the texts into the answer, because it runs later and often on another thread. The
  // pointers given to the callback are good only while it runs.
  return [=](Ref& ref) {
    ref.register_callback(ref.handle(), 0, error, name.c_str(), regtype.c_str(), domain.c_str(), ref.context);
    return kDNSServiceErr_NoError;
  };
}

FakeDnsSd::Answer FakeDnsSd::browsed(DNSServiceFlags flags, std::uint32_t interface_index, std::string name,
                                     std::string regtype, std::string domain, DNSServiceErrorType error) {
  return [=](Ref& ref) {
    ref.browse_callback(ref.handle(), flags, interface_index, error, name.c_str(), regtype.c_str(), domain.c_str(),
                        ref.context);
    return kDNSServiceErr_NoError;
  };
}

FakeDnsSd::Answer FakeDnsSd::resolved(DNSServiceFlags flags, std::string full_name, std::string host,
                                      std::uint16_t port_host_order, std::string txt, DNSServiceErrorType error) {
  return [=](Ref& ref) {
    // The interface index is the one the resolve was asked for. The port is converted because the
    // callback takes it in network byte order, and the TXT data goes with its length since it may
    // contain NUL bytes.
    ref.resolve_callback(ref.handle(), flags, ref.interface_index, error, full_name.c_str(), host.c_str(),
                         htons(port_host_order), static_cast<std::uint16_t>(txt.size()),
                         reinterpret_cast<const unsigned char*>(txt.data()), ref.context);
    return kDNSServiceErr_NoError;
  };
}

FakeDnsSd::Answer FakeDnsSd::failing(DNSServiceErrorType result) {
  return [=](Ref&) { return result; };
}

DNSServiceErrorType FakeDnsSd::register_service(DNSServiceRef* out, DNSServiceFlags flags,
                                                std::uint32_t interface_index, const char* name, const char* regtype,
                                                const char* domain, const char* host, std::uint16_t port,
                                                std::uint16_t txt_len, const void* txt_record,
                                                DNSServiceRegisterReply callback, void* context) {
  // A preset error returns before anything is recorded: no reference appears in refs() and *out is
  // left untouched.
  if (register_result != kDNSServiceErr_NoError) return register_result;
  auto ref = make_ref(Kind::Register);
  ref->flags = flags;
  ref->interface_index = interface_index;
  ref->name = text_or_none(name);
  ref->regtype = text_or_none(regtype);
  ref->domain = text_or_none(domain);
  ref->host = text_or_none(host);
  ref->port = port;
  // Copies by length, as TXT data is binary; with length 0 the pointer is not touched.
  if (txt_len > 0) ref->txt.assign(static_cast<const char*>(txt_record), txt_len);
  ref->register_callback = callback;
  ref->context = context;
  {
    // The lock ends with this block, before the hook runs: hooks call queue(), which locks the
    // same non-recursive mutex and would otherwise deadlock.
    std::lock_guard lock(mutex_);
    refs_.push_back(ref);
  }
  changed_.notify_all();
  if (on_register) on_register(*this, *ref);
  *out = ref->handle();
  return kDNSServiceErr_NoError;
}

DNSServiceErrorType FakeDnsSd::browse(DNSServiceRef* out, DNSServiceFlags flags, std::uint32_t interface_index,
                                      const char* regtype, const char* domain, DNSServiceBrowseReply callback,
                                      void* context) {
  if (browse_result != kDNSServiceErr_NoError) return browse_result;
  auto ref = make_ref(Kind::Browse);
  ref->flags = flags;
  ref->interface_index = interface_index;
  ref->regtype = text_or_none(regtype);
  ref->domain = text_or_none(domain);
  ref->browse_callback = callback;
  ref->context = context;
  {
    std::lock_guard lock(mutex_);
    refs_.push_back(ref);
  }
  changed_.notify_all();
  // Runs before *out is set, so a hook has to work with the Ref it is given.
  if (on_browse) on_browse(*this, *ref);
  *out = ref->handle();
  return kDNSServiceErr_NoError;
}

DNSServiceErrorType FakeDnsSd::resolve(DNSServiceRef* out, DNSServiceFlags flags, std::uint32_t interface_index,
                                       const char* name, const char* regtype, const char* domain,
                                       DNSServiceResolveReply callback, void* context) {
  if (resolve_result != kDNSServiceErr_NoError) return resolve_result;
  auto ref = make_ref(Kind::Resolve);
  ref->flags = flags;
  ref->interface_index = interface_index;
  ref->name = text_or_none(name);
  ref->regtype = text_or_none(regtype);
  ref->domain = text_or_none(domain);
  ref->resolve_callback = callback;
  ref->context = context;
  {
    std::lock_guard lock(mutex_);
    refs_.push_back(ref);
  }
  changed_.notify_all();
  // Without a hook the call still succeeds, but nothing makes the descriptor readable; the tests
  // of the resolve time limit rely on this.
  if (on_resolve) on_resolve(*this, *ref);
  *out = ref->handle();
  return kDNSServiceErr_NoError;
}

int FakeDnsSd::sock_fd(DNSServiceRef handle) {
  std::lock_guard lock(mutex_);
  return reinterpret_cast<Ref*>(handle)->read_fd;
}

DNSServiceErrorType FakeDnsSd::process_result(DNSServiceRef handle) {
  auto& ref = *reinterpret_cast<Ref*>(handle);
  char byte;
  // Blocks while the pipe is empty and its write end is open, so callers should wait until the
  // descriptor is readable. After a hang-up the read gives 0 bytes and the call fails.
  if (::read(ref.read_fd, &byte, 1) != 1) return kDNSServiceErr_Unknown;
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    if (ref.answers.empty()) return kDNSServiceErr_Unknown;
    // Taken out under the lock but run without it, so that the callback may call back into the
    // fake.
    answer = std::move(ref.answers.front());
    ref.answers.pop_front();
  }
  const DNSServiceErrorType result = answer(ref);
  {
    std::lock_guard lock(mutex_);
    ++ref.processed;
  }
  changed_.notify_all();
  return result;
}

void FakeDnsSd::deallocate(DNSServiceRef handle) {
  auto& ref = *reinterpret_cast<Ref*>(handle);
  {
    std::lock_guard lock(mutex_);
    ref.deallocated = true;
    // Closed under the lock, so queue() sees either an open write end or -1, never a descriptor
    // number that has been closed and perhaps reused.
    close_fd(ref.read_fd);
    close_fd(ref.write_fd);
  }
  changed_.notify_all();
}

}  // namespace tessa_dnssd::testing

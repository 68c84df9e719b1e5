// A stand-in for the DNS-SD daemon: every reference gets a pipe whose read end is its descriptor;
// a test queues answers, each of which makes the descriptor readable, and process_result runs the
// oldest answer (which calls the reference's callback) on the calling thread. Records every call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessa_dnssd/os/apple/dns_sd.h"

namespace tessa_dnssd::testing {

// Raises the soft descriptor limit to at least `needed` when the hard limit allows; false otherwise.
bool make_room_for_descriptors(int needed);

class FakeDnsSd : public os::apple::dns_sd::Library {
 public:
  enum class Kind { Register, Browse, Resolve };

  struct Ref;
  // Runs inside process_result; its result is process_result's.
  using Answer = std::function<DNSServiceErrorType(Ref&)>;

  struct Ref {
    Kind kind;
    DNSServiceFlags flags = 0;
    std::uint32_t interface_index = 0;
    std::optional<std::string> name, regtype, domain, host;
    std::uint16_t port = 0;  // as passed: network byte order
    std::string txt;
    DNSServiceRegisterReply register_callback = nullptr;
    DNSServiceBrowseReply browse_callback = nullptr;
    DNSServiceResolveReply resolve_callback = nullptr;
    void* context = nullptr;
    int read_fd = -1;
    int write_fd = -1;
    std::deque<Answer> answers;
    int processed = 0;
    bool deallocated = false;

    DNSServiceRef handle() { return reinterpret_cast<DNSServiceRef>(this); }
  };

  ~FakeDnsSd() override;

  // What the next register/browse/resolve call returns (0: it creates a reference).
  DNSServiceErrorType register_result = kDNSServiceErr_NoError;
  DNSServiceErrorType browse_result = kDNSServiceErr_NoError;
  DNSServiceErrorType resolve_result = kDNSServiceErr_NoError;
  // Run right after a reference is created, before the call returns (e.g. to queue answers).
  std::function<void(FakeDnsSd&, Ref&)> on_register, on_browse, on_resolve;
  // When set, descriptors are moved to numbers at or above it (to test descriptors above 1023).
  int descriptor_floor = -1;

  void queue(Ref& ref, Answer answer);
  // Closes the writing end: the descriptor reports a hang-up.
  void hang_up(Ref& ref);

  std::vector<std::shared_ptr<Ref>> refs(Kind kind);
  std::shared_ptr<Ref> wait_for_ref(Kind kind, std::size_t index = 0,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(2));
  bool wait_deallocated(Ref& ref, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  bool wait_processed(Ref& ref, int count, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  bool is_deallocated(Ref& ref);

  // Answers that call the reference's callback.
  static Answer registered(std::string name, std::string regtype, std::string domain,
                           DNSServiceErrorType error = kDNSServiceErr_NoError);
  static Answer browsed(DNSServiceFlags flags, std::uint32_t interface_index, std::string name, std::string regtype,
                        std::string domain, DNSServiceErrorType error = kDNSServiceErr_NoError);
  static Answer resolved(DNSServiceFlags flags, std::string full_name, std::string host, std::uint16_t port_host_order,
                         std::string txt, DNSServiceErrorType error = kDNSServiceErr_NoError);
  // An answer that makes process_result fail without calling back.
  static Answer failing(DNSServiceErrorType result);

  DNSServiceErrorType register_service(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                                       const char* name, const char* regtype, const char* domain, const char* host,
                                       std::uint16_t port, std::uint16_t txt_len, const void* txt_record,
                                       DNSServiceRegisterReply callback, void* context) override;
  DNSServiceErrorType browse(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                             const char* regtype, const char* domain, DNSServiceBrowseReply callback,
                             void* context) override;
  DNSServiceErrorType resolve(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                              const char* name, const char* regtype, const char* domain,
                              DNSServiceResolveReply callback, void* context) override;
  int sock_fd(DNSServiceRef ref) override;
  DNSServiceErrorType process_result(DNSServiceRef ref) override;
  void deallocate(DNSServiceRef ref) override;

 private:
  std::shared_ptr<Ref> make_ref(Kind kind);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Ref>> refs_;
};

}  // namespace tessa_dnssd::testing

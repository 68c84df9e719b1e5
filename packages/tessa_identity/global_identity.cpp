/*
 * Holds the process-wide identity in a cell that can be set once, without a mutex. The state moves
 * from Unset through BeingSet to Set, and value_ is read only once Set is seen.
 */
#include "tessa_identity/global_identity.h"

#include <thread>

namespace tessa_identity {
namespace {

void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

constinit IdentityCell process_identity;

}  // namespace

TessaIdentity IdentityCell::get() const noexcept {
  // Pairs with the release store in set. Before that store, even during BeingSet, readers get a
  // default TessaIdentity.
  if (state_.load(std::memory_order_acquire) == Set) return value_;
  return TessaIdentity{};
}

std::expected<void, SetIdentityError> IdentityCell::set(TessaIdentity identity) noexcept {
  std::uint8_t expected = Unset;
  // Only one caller can win this exchange; losers wait until Set, so after their error get returns
  // the winner's value.
  if (state_.compare_exchange_strong(expected, BeingSet, std::memory_order_acquire, std::memory_order_acquire)) {
    value_ = identity;
    state_.store(Set, std::memory_order_release);
    return {};
  }
  while (state_.load(std::memory_order_acquire) == BeingSet) cpu_relax();
  return std::unexpected(SetIdentityError{});
}

TessaIdentity global_identity() noexcept { return process_identity.get(); }

std::expected<void, SetIdentityError> set_global_identity(AppIdentity app_identity, BuildVariant build_variant) noexcept {
  return process_identity.set(TessaIdentity{build_variant, app_identity});
}

}  // namespace tessa_identity

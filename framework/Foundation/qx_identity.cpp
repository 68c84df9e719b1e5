/*
 * Turns a bundle identifier into a small number through one table, then derives names and yes/no
 * answers from that number. The free functions look the main bundle up on each call, whereas
 * QXIdentityPredicates works from the identifier it was built with and keeps every answer. Some
 * predicates also queue a delayed self-check, which asks eight of them and expects exactly one
 * yes.
 */
#include "framework/Foundation/qx_identity.h"

#include <array>
#include <chrono>
#include <utility>

#include "framework/Foundation/qx_log.h"
#include "platform/foundation/bundle.h"

namespace framework::foundation {
namespace {

// Several identifiers may share a number, but each number stands for one predicate, so the
// self-check relies on the predicates testing distinct numbers. A new identifier for an existing
// product needs only a row here.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 17> kIdentities{{
    {"com.tessa-hq.TessaronDrennor", 3},
    {"com.tessa-hq.Tessaron", 1},
    {"com.tessa-hq.Tessaron-Brevo", 2},
    {"com.tessa-hq.VexaDisplay", 4},
    {"com.tessaron.TessaronDrennor", 3},
    {"com.tessaron.Tessaron", 1},
    {"com.tessaron.VexaDisplay", 4},
    {"com.tessaron.VexaSecondaryMac", 4},
    {"com.tessaron.KestrelSketch", 8},
    {QXIdentityTessaronTovelServerBundleID, 9},
    {QXIdentityTessaronTovelClientBundleID, 9},
    {QXIdentityDrennorMacBundleID, 3},
    {QXIdentityPlennetMacBundleID, 1},
    {QXIdentityVexaDisplayMacBundleID, 4},
    {QXIdentityVexaSecondaryMacBundleID, 4},
    {QXIdentityLinkscopeMacBundleID, 5},
    {QXIdentityVexaDiagnosticsMacBundleID, 6},
}};

std::optional<std::string> main_bundle_identifier() {
  const auto* bundle = platform::foundation::Bundle::mainBundle();
  if (bundle == nullptr) return std::nullopt;
  return bundle->bundleIdentifier();
}

}  // namespace

std::uint64_t QXIdentityForBundleIdentifier(const std::optional<std::string_view>& identifier) {
  if (!identifier) return 0;
  for (const auto& [text, identity] : kIdentities) {
    if (text == *identifier) return identity;
  }
  return 0;
}

std::uint64_t QXIdentity() {
  const auto identifier = main_bundle_identifier();
  // The view borrows from the local `identifier`, which outlives the call; the returned number
  // keeps no reference to it.
  return QXIdentityForBundleIdentifier(identifier ? std::optional<std::string_view>(*identifier) : std::nullopt);
}

std::string_view QXIdentityAppNameWithIdentity(std::uint64_t identity) {
  switch (identity) {
    case 1: return "Tessaron";
    case 2: return "Tessaron Brevo";
    case 3: return "Tessaron Drennor";
    case 4: return "Vexa Display";
    case 5: return "Linkscope Tool";
    case 6: return "Vexa Diagnostics";
    case 9: return "Tessaron Tovel";
    default: return "UnknownAppName";
  }
}

std::string_view QXIdentityAppName() { return QXIdentityAppNameWithIdentity(QXIdentity()); }

QXIdentityPredicates::QXIdentityPredicates(std::optional<std::string> bundle_identifier,
                                           std::shared_ptr<platform::dispatch::MainQueue> queue) :
    bundle_identifier_(std::move(bundle_identifier)), queue_(std::move(queue)) {}

bool QXIdentityPredicates::answer(Answer& slot, std::uint64_t identity, bool schedules_check) {
  // The slot is filled inside call_once, so threads racing on the first call wait for it and then
  // read a finished value without a lock.
  std::call_once(slot.once, [&] {
    const auto identifier = bundle_identifier_ ? std::optional<std::string_view>(*bundle_identifier_) : std::nullopt;
    slot.value = QXIdentityForBundleIdentifier(identifier) == identity;
  });
  if (schedules_check && queue_ != nullptr) {
    // One flag serves all predicates, so the check is queued at most once per object, and the
    // calls it makes to answer() itself queue no other. Without a queue there is no check.
    std::call_once(check_scheduled_, [this] {
      // The callback holds a bare `this`, so the object has to live until the check has run. The
      // instance in identity_predicates() is static and stays for the rest of the program.
      queue_->postAfter(std::chrono::milliseconds(500), [this] { check_consistency(); });
    });
  }
  return slot.value;
}

bool QXIdentityPredicates::TessaronOmbrel() { return answer(ombrel_, 1, true); }
bool QXIdentityPredicates::TessaronBrevo() { return answer(brevo_, 2, true); }
bool QXIdentityPredicates::TessaronDrennor() { return answer(drennor_, 3, true); }
// This and the two below pass false, so a program that asks only these never queues the check.
bool QXIdentityPredicates::VexaDisplay() { return answer(vexa_, 4, false); }
bool QXIdentityPredicates::Linkscope() { return answer(linkscope_, 5, false); }
bool QXIdentityPredicates::VexaDiagnostics() { return answer(diagnostics_, 6, false); }
bool QXIdentityPredicates::KestrelSketch() { return answer(kestrel_, 8, true); }
bool QXIdentityPredicates::TessaronTovel() { return answer(tovel_, 9, true); }

bool QXIdentityPredicates::VexaSecondary() {
  std::call_once(secondary_.once,
                 [&] { secondary_.value = bundle_identifier_ && *bundle_identifier_ == QXIdentityVexaSecondaryMacBundleID; });
  return secondary_.value;
}

void QXIdentityPredicates::check_consistency() {
  const int drennor = TessaronDrennor(), ombrel = TessaronOmbrel(), brevo = TessaronBrevo(), vexa = VexaDisplay();
  // All eight compare the same number with different constants, so the sum is 1 for an identifier
  // in the table and 0 for an unknown or absent one; more would need two predicates with the same
  // number. VexaSecondary() is left out because it overlaps VexaDisplay() and would raise the sum
  // to 2.
  const int sum = drennor + ombrel + brevo + vexa + VexaDiagnostics() + Linkscope() + KestrelSketch() + TessaronTovel();
  if (sum == 1) return;
  auto error = [](std::string_view line) { QXErrorLog(__FILE__, __LINE__, "{}", line); };
  if (sum == 0) {
    error("!!! !!! !!! !!! !!! !!! !!!");
    error("!!! App has no identity !!!");
    error("!!! !!! !!! !!! !!! !!! !!!");
  } else {
    error("!!! !!! !!! !!! !!! !!! !!! !!! !!!");
    error("!!! App has multiple identities !!!");
    error("!!! !!! !!! !!! !!! !!! !!! !!! !!!");
    QXErrorLog(__FILE__, __LINE__, "Drennor:   {}", drennor);
    QXErrorLog(__FILE__, __LINE__, "Plennet: {}", ombrel);
    QXErrorLog(__FILE__, __LINE__, "Brevo:     {}", brevo);
    QXErrorLog(__FILE__, __LINE__, "Vexa:     {}", vexa);
  }
  QXAssertionFailure("sum == 1", "QXIdentityCheck", __FILE__, __LINE__, "wrong identity set");
}

QXIdentityPredicates& identity_predicates() {
  // The identifier is read once, when the first caller gets here, and initialisation of a local
  // static is thread-safe.
  static QXIdentityPredicates predicates(main_bundle_identifier(), platform::dispatch::main_queue());
  return predicates;
}

}  // namespace framework::foundation

// Which of the maker's applications is running, from the main bundle's identifier: a small identity
// number, one yes/no predicate per product (each answered once per process), and display names.
// This numbering is the object layer's own. Safe from any thread; the consistency check runs on
// the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/main_queue.h"

namespace framework::foundation {

inline constexpr std::string_view QXIdentityTessaronTovelServerBundleID = "com.tessaron.TessaronTovelMac";
inline constexpr std::string_view QXIdentityTessaronTovelClientBundleID = "com.tessaron.TessaronTovel";
inline constexpr std::string_view QXIdentityDrennorMacBundleID = "com.tessa-hq.TessaronDrennorMac";
inline constexpr std::string_view QXIdentityPlennetMacBundleID = "com.tessa-hq.TessaronMac";
inline constexpr std::string_view QXIdentityVexaDisplayMacBundleID = "com.tessa-hq.VexaDisplayMac";
inline constexpr std::string_view QXIdentityVexaSecondaryMacBundleID = "com.tessa-hq.VexaSecondaryMac";
inline constexpr std::string_view QXIdentityLinkscopeMacBundleID = "com.tessa-hq.Linkscope";
inline constexpr std::string_view QXIdentityVexaDiagnosticsMacBundleID = "com.tessa-hq.VexaDiagnostics";
inline constexpr std::string_view QXIdentityVexaIntegrityBundleID = "com.tessa-hq.VexaIntegrity";
inline constexpr std::string_view QXIdentityVexaFactoryBundleID = "com.tessa-hq.VexaFactory";
inline constexpr std::string_view QXIdentityVexaCertificationBundleID = "com.tessa-hq.VexaCertification";
inline constexpr std::string_view QXIdentityVexaQABundleID = "com.tessa-hq.VexaQA";

// 0 for none or an identifier not in the table (matched exactly, case included).
std::uint64_t QXIdentityForBundleIdentifier(const std::optional<std::string_view>& identifier);
// The main bundle's, asked again on every call.
std::uint64_t QXIdentity();
// "UnknownAppName" outside 1-9 and for 7 and 8.
std::string_view QXIdentityAppNameWithIdentity(std::uint64_t identity);
std::string_view QXIdentityAppName();

// The predicates of one bundle identifier, each answered at its first call and kept. The first
// call of a product predicate also schedules, once, the consistency check 0.5 s later on `queue`.
class QXIdentityPredicates {
 public:
  QXIdentityPredicates(std::optional<std::string> bundle_identifier, std::shared_ptr<platform::dispatch::MainQueue> queue);

  bool TessaronOmbrel();
  bool TessaronBrevo();
  bool TessaronDrennor();
  bool VexaDisplay();
  bool Linkscope();
  bool VexaDiagnostics();
  bool KestrelSketch();
  bool TessaronTovel();
  bool VexaSecondary();

 private:
  struct Answer {
    std::once_flag once;
    bool value = false;
  };
  bool answer(Answer& slot, std::uint64_t identity, bool schedules_check);
  void check_consistency();

  std::optional<std::string> bundle_identifier_;
  std::shared_ptr<platform::dispatch::MainQueue> queue_;
  Answer ombrel_, brevo_, drennor_, vexa_, linkscope_, diagnostics_, kestrel_, tovel_, secondary_;
  std::once_flag check_scheduled_;
};

// The running application's predicates, made once from the main bundle and the main queue.
QXIdentityPredicates& identity_predicates();
inline bool TessaronOmbrel() { return identity_predicates().TessaronOmbrel(); }
inline bool TessaronBrevo() { return identity_predicates().TessaronBrevo(); }
inline bool TessaronDrennor() { return identity_predicates().TessaronDrennor(); }
inline bool VexaDisplay() { return identity_predicates().VexaDisplay(); }
inline bool Linkscope() { return identity_predicates().Linkscope(); }
inline bool VexaDiagnostics() { return identity_predicates().VexaDiagnostics(); }
inline bool KestrelSketch() { return identity_predicates().KestrelSketch(); }
inline bool TessaronTovel() { return identity_predicates().TessaronTovel(); }
inline bool VexaSecondary() { return identity_predicates().VexaSecondary(); }

}  // namespace framework::foundation

/*
 * Builds, compares and merges dictionaries keyed by child identifier, recursing into nested
 * systems so the result has the system's own shape. A network form can serve as the remote state a
 * later difference is taken against, and that difference is then folded back into the state. Each
 * function fills a new dictionary and leaves the system and its arguments unchanged. What a caller
 * does with a failed send is therefore its own choice: the old state is still there.
 */
#include "app/libs/RuntimeSystem_v2/Service/qx_runtime_system_sync.h"

namespace app::runtime_system {
namespace {

// An absent value must still occupy its key, because a missing key reads as "nothing said" while
// null tells the peer to clear.
QXPlist valueOrPlaceholder(const QXRuntimeProperty& property) {
  auto value = property.plistValue();
  return value.isAbsent() ? QXRuntimeSystem::nilPlistPlaceholder() : value;
}

// None instead of an empty dictionary lets a parent leave out a nested system altogether.
std::optional<QXPlistDictionary> nonEmpty(QXPlistDictionary out) {
  if (out.empty()) return std::nullopt;
  return out;
}

// Nothing for private properties, for two absent values and for equal ones.
QXPlist syncDiffForProperty(const QXRuntimeProperty& property, const QXPlist& remote) {
  if (property.truth() == QXRuntimePropertyTruthPrivate) return {};
  const QXPlist local = property.plistValue();
  if (local.isAbsent() && remote.isAbsent()) return {};
  if (local == remote) return {};
  // Absent already means "no difference" to the caller, so a cleared value comes back as the
  // placeholder: remote "n" and no local value give null.
  return valueOrPlaceholder(property);
}

}  // namespace

std::optional<QXPlistDictionary> networkPlistRepresentationForPropertyTruth(const QXRuntimeSystem& system,
                                                                             QXRuntimePropertyTruth truth) {
  QXPlistDictionary out;
  system.forEachChild([&](const std::string& identifier, QXRuntimeSystem* nested, QXRuntimeProperty* property) {
    if (nested) {
      if (auto form = networkPlistRepresentationForPropertyTruth(*nested, truth)) out.emplace(identifier, *form);
      return;
    }
    const auto owner = property->truth();
    if (owner == QXRuntimePropertyTruthPrivate) return;
    const bool oneSide = truth == QXRuntimePropertyTruthClient || truth == QXRuntimePropertyTruthServer;
    if (oneSide && owner != truth) return;
    out.emplace(identifier, valueOrPlaceholder(*property));
  });
  return nonEmpty(std::move(out));
}

std::optional<QXPlistDictionary> syncDiffForRemoteSystemState(const QXRuntimeSystem& system,
                                                              const QXPlistDictionary& remote) {
  QXPlistDictionary out;
  system.forEachChild([&](const std::string& identifier, QXRuntimeSystem* nested, QXRuntimeProperty* property) {
    const auto found = remote.find(identifier);
    if (found == remote.end()) return;
    // A recorded null is turned back into absent, so it matches a local value that is still
    // missing and is not sent again.
    const QXPlist entry = QXRuntimeSystem::isNilPlistPlaceholder(found->second) ? QXPlist() : found->second;
    if (nested) {
      const auto* nestedRemote = entry.get<QXPlistDictionary>();
      if (nestedRemote == nullptr) return;
      if (auto diff = syncDiffForRemoteSystemState(*nested, *nestedRemote)) out.emplace(identifier, *diff);
      return;
    }
    auto diff = syncDiffForProperty(*property, entry);
    if (!diff.isAbsent()) out.emplace(identifier, std::move(diff));
  });
  return nonEmpty(std::move(out));
}

QXPlistDictionary updateRemoteSystemState(const QXRuntimeSystem& system, const QXPlistDictionary& remote,
                                          const QXPlistDictionary& diff) {
  // Starting from a copy keeps the entries the difference does not mention.
  QXPlistDictionary out = remote;
  system.forEachChild([&](const std::string& identifier, QXRuntimeSystem* nested, QXRuntimeProperty*) {
    const auto inRemote = remote.find(identifier);
    const auto inDiff = diff.find(identifier);
    if (inRemote == remote.end() || inDiff == diff.end()) return;
    if (!nested) {
      out.insert_or_assign(identifier, inDiff->second);
      return;
    }
    const auto* nestedDiff = inDiff->second.get<QXPlistDictionary>();
    if (nestedDiff == nullptr) {
      QXRuntimeObject::log().assertion("[diffValue isKindOfClass:[NSDictionary class]]", "system diff is an NSDictionary");
      return;
    }
    static const QXPlistDictionary nothing;
    // If the recorded entry is not a dictionary the merge starts from nothing, and since children
    // must be named on both sides the result is an empty dictionary.
    const auto* nestedRemote = inRemote->second.get<QXPlistDictionary>();
    out.insert_or_assign(identifier, updateRemoteSystemState(*nested, nestedRemote ? *nestedRemote : nothing, *nestedDiff));
  });
  return out;
}

}  // namespace app::runtime_system

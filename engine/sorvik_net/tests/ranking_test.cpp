// Ranking, admission and the exclusive Wi-Fi rule as tables; the data-link mappings; the C
// connection-type conversion.
#include <gtest/gtest.h>

#include "sorvik_net/connectivity_state/ranking.h"

namespace sorvik_net::connectivity_state {
namespace {

using T = ResolvedAdapterType;

// Checks the order of adapter types, which pending adapter may join those already listed, and
// which listed ones an exclusive Wi-Fi rule pushes out. The same preference flag runs through
// these three: it says whether peer-to-peer Wi-Fi goes before infrastructure Wi-Fi. Admission
// looks at the newcomer and non_exclusive_wifi at the list, so the two must agree on which kind
// wins. The last tests cover conversions between type enums and their names. This helper sorts a
// copy, using the type itself as the key.
std::vector<T> sorted(std::vector<T> types, bool preferred) {
  sort_by_rank(types, [](T t) { return t; }, preferred);
  return types;
}

TEST(Ranking, OrderForBothPreferenceValues) {
  // The list holds the seven types in scrambled order. The flag moves P2PWiFi alone, from last
  // place to just ahead of EthernetAndWiFi; P2PUSB keeps its place under both values.
  const std::vector<T> all = {T::P2PWiFi, T::WiFi, T::EthernetAndWiFi, T::P2PUSB, T::Ethernet, T::Thunderbolt, T::USB};
  EXPECT_EQ(sorted(all, false),
            (std::vector<T>{T::USB, T::Thunderbolt, T::Ethernet, T::P2PUSB, T::EthernetAndWiFi, T::WiFi, T::P2PWiFi}));
  EXPECT_EQ(sorted(all, true),
            (std::vector<T>{T::USB, T::Thunderbolt, T::Ethernet, T::P2PUSB, T::P2PWiFi, T::EthernetAndWiFi, T::WiFi}));
  EXPECT_EQ(sorted({T::WiFi, T::P2PUSB, T::P2PWiFi}, true), (std::vector<T>{T::P2PUSB, T::P2PWiFi, T::WiFi}));
  EXPECT_EQ(sorted({T::WiFi, T::P2PUSB, T::P2PWiFi}, false), (std::vector<T>{T::P2PUSB, T::WiFi, T::P2PWiFi}));
  // A type must not rank above itself, since sorting needs a strict comparison.
  EXPECT_FALSE(ranks_above(T::WiFi, T::WiFi, true));
}

TEST(Ranking, SortIsStableAmongEqualRanks) {
  // The numbers tell the two WiFi entries apart: 1 must still come before 3 after sorting.
  std::vector<std::pair<T, int>> items = {{T::WiFi, 1}, {T::USB, 2}, {T::WiFi, 3}};
  sort_by_rank(items, [](const auto& p) { return p.first; }, false);
  EXPECT_EQ(items, (std::vector<std::pair<T, int>>{{T::USB, 2}, {T::WiFi, 1}, {T::WiFi, 3}}));
}

TEST(Ranking, Admission) {
  struct Case {
    T pending;
    std::vector<T> listed;
    bool exclusive, preferred;
    Admission expected;
  };
  // Exclusion works in one direction at a time: only the kind that is not preferred is refused.
  // The preferred kind is accepted even while the other is listed, and pushing the other out is
  // left to non_exclusive_wifi. EthernetAndWiFi counts as infrastructure Wi-Fi. With exclusive off
  // both kinds may be listed together, but a second entry of the same type is still a duplicate.
  const std::vector<Case> cases = {
      {T::WiFi, {}, true, false, Admission::Accept},
      {T::WiFi, {T::USB, T::WiFi}, false, false, Admission::Duplicate},
      {T::WiFi, {T::P2PWiFi}, true, true, Admission::P2PWiFiExclusive},
      {T::EthernetAndWiFi, {T::P2PWiFi}, true, true, Admission::P2PWiFiExclusive},
      {T::P2PWiFi, {T::WiFi}, true, true, Admission::Accept},
      {T::P2PWiFi, {T::WiFi}, true, false, Admission::InfrastructureWiFiExclusive},
      {T::P2PWiFi, {T::EthernetAndWiFi}, true, false, Admission::InfrastructureWiFiExclusive},
      {T::WiFi, {T::P2PWiFi}, true, false, Admission::Accept},
      {T::P2PWiFi, {T::WiFi}, false, false, Admission::Accept},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admit(c.pending, c.listed, c.exclusive, c.preferred), c.expected)
        << connectivity::adapter_type_name(c.pending) << " exclusive " << c.exclusive << " preferred " << c.preferred;
  }
  // Each text names the pending type, not the listed one that caused the refusal.
  EXPECT_EQ(refusal_text(Admission::Duplicate, T::WiFi), "Already have a `WiFi` session - skipping.");
  EXPECT_EQ(refusal_text(Admission::P2PWiFiExclusive, T::WiFi),
            "Discarding pending interface WiFi because P2PWiFi already exists and is preferred exclusively");
  EXPECT_EQ(refusal_text(Admission::InfrastructureWiFiExclusive, T::P2PWiFi),
            "Discarding pending interface P2PWiFi because infrastructure WiFi already exists and is preferred "
            "exclusively");
}

TEST(Ranking, ExclusiveWiFiPushesOutTheOtherKind) {
  // The results are positions in this list, not types: preferring P2PWiFi pushes out entries 2 and
  // 3, preferring infrastructure pushes out entry 1. USB at position 0 is left alone either way.
  const std::vector<T> listed = {T::USB, T::P2PWiFi, T::WiFi, T::EthernetAndWiFi};
  EXPECT_EQ(non_exclusive_wifi(listed, true), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(non_exclusive_wifi(listed, false), (std::vector<std::size_t>{1}));
  // Nothing is pushed out unless the preferred kind is really listed; otherwise a lone WiFi
  // session would be dropped in favour of one that does not exist.
  EXPECT_TRUE(non_exclusive_wifi(std::vector<T>{T::WiFi}, true).empty());
}

TEST(Ranking, DataLinkMappingsGoByName) {
  // No adapter gives None, which is kept apart from an adapter whose type is Unknown.
  EXPECT_EQ(data_link_type(std::nullopt), DataLinkType::None);
  EXPECT_EQ(resolved_data_link_type(std::nullopt), ResolvedDataLinkType::None);
  // The pairs are spelled out by name, so the test holds even if the two enums number their
  // members differently.
  const std::vector<std::pair<AdapterType, DataLinkType>> canonical = {
      {AdapterType::Unknown, DataLinkType::Unknown}, {AdapterType::WiFi, DataLinkType::WiFi},
      {AdapterType::Ethernet, DataLinkType::Ethernet}, {AdapterType::USB, DataLinkType::USB},
      {AdapterType::Thunderbolt, DataLinkType::Thunderbolt}, {AdapterType::P2PWiFi, DataLinkType::P2PWiFi},
      {AdapterType::P2PUSB, DataLinkType::P2PUSB}};
  for (auto [a, d] : canonical) EXPECT_EQ(data_link_type(a), d);
  const std::vector<std::pair<T, ResolvedDataLinkType>> resolved = {
      {T::WiFi, ResolvedDataLinkType::WiFi}, {T::EthernetAndWiFi, ResolvedDataLinkType::EthernetAndWiFi},
      {T::Ethernet, ResolvedDataLinkType::Ethernet}, {T::USB, ResolvedDataLinkType::USB},
      {T::Thunderbolt, ResolvedDataLinkType::Thunderbolt}, {T::P2PWiFi, ResolvedDataLinkType::P2PWiFi},
      {T::P2PUSB, ResolvedDataLinkType::P2PUSB}};
  for (auto [r, d] : resolved) EXPECT_EQ(resolved_data_link_type(r), d);
  // The JSON name can differ from the short one: the refusal texts above print P2PWiFi for this
  // same type.
  EXPECT_EQ(adapter_type_json_name(T::P2PWiFi), "Peer-to-Peer WiFi");
  EXPECT_EQ(adapter_type_json_name(T::EthernetAndWiFi), "EthernetAndWiFi");
}

TEST(Ranking, OnlyPeerToPeerConnectionTypesConvert) {
  using C = SessionConnectionType;
  EXPECT_EQ(from_session_connection_type(C::P2PWiFi), T::P2PWiFi);
  EXPECT_EQ(from_session_connection_type(C::P2PUSB), T::P2PUSB);
  // These kinds do not settle which adapter carries the session, so the conversion returns an
  // error instead of picking one.
  for (auto c : {C::Wired, C::Net4, C::Net6}) {
    auto r = from_session_connection_type(c);
    ASSERT_FALSE(r);
    // The line break and the run of spaces belong to the message, so the comparison fails if the
    // text is reflowed.
    EXPECT_EQ(r.error(), "sorvik_session_connection_type_t -> ResolvedAdapterType is ambiguous for\n                `" +
                             std::string(session_connection_type_name(c)) +
                             "`. This is only supported for unambiguous P2P connection types.");
  }
}

}  // namespace
}  // namespace sorvik_net::connectivity_state

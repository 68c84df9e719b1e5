// Typed records declared once, as a table: the record's name (for the failure texts) and its
// members in declaration order, each with its JSON name, the field it fills and the codec that
// writes and reads that field (the field type's Codec unless another is named). From the table a
// form writes the record as an object and reads it in its object or array form by the record
// rules of codec.h: unknown members are skipped; a repeated, missing or extra member fails with
// "duplicate field `x`", "missing field `x`", "invalid length 1, expected struct X with 2
// elements" or "trailing characters".
//
//   constexpr auto kPeerInfo = json::record<PeerInfo>("PeerInfo",
//       json::member("peer_id", &PeerInfo::peer_id),
//       json::member("last_seen", &PeerInfo::last_seen));
//   kPeerInfo.write(w, info);  auto info = kPeerInfo.read(r);
//
// A std::optional member that an object leaves out is absent; a `member_or_default` keeps the
// value of a default-constructed record. Reading starts from a default-constructed record and
// keeps nothing of it on failure.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "sorvik_utils/json/codec.h"

namespace sorvik_utils::json {

namespace record_detail {
template <typename F>
inline constexpr bool is_optional = false;
template <typename F>
inline constexpr bool is_optional<std::optional<F>> = true;
}  // namespace record_detail

// One member of record T: its name, its field and the codec C of the field's form.
template <typename T, typename F, typename C>
struct MemberOf {
  using Record = T;
  using Codec = C;
  std::string_view name;
  F T::*field;
  bool default_when_missing = false;

  constexpr codec::Member rules() const { return {name, record_detail::is_optional<F>, default_when_missing}; }
};

// A member written and read with the field type's Codec, or with C when given.
template <typename C = void, typename T, typename F>
constexpr auto member(std::string_view name, F T::*field) {
  return MemberOf<T, F, std::conditional_t<std::is_void_v<C>, codec::Codec<F>, C>>{name, field, false};
}

// A member that keeps the default-constructed record's value when an object leaves it out.
template <typename C = void, typename T, typename F>
constexpr auto member_or_default(std::string_view name, F T::*field) {
  auto m = member<C>(name, field);
  m.default_when_missing = true;
  return m;
}

// What a form does beyond its members.
struct RecordRules {
  bool array_form = true;       // also read from the array of the members' values in order
  bool write_by_name = false;   // write the members in ascending byte order of their names
};

template <typename T, typename... Members>
class RecordForm {
 public:
  static_assert((std::is_same_v<typename Members::Record, T> && ...), "every member must belong to the record");
  static constexpr std::size_t kMembers = sizeof...(Members);

  constexpr RecordForm(std::string_view name, RecordRules rules, Members... members)
      : name_(name), rules_(rules), members_(members...), table_{members.rules()...}, write_order_(order(table_, rules.write_by_name)) {}

  void write(Writer& w, const T& value) const {
    w.begin_object();
    for (std::size_t i : write_order_) {
      w.key(table_[i].name);
      visit(i, [&](const auto& m) { std::remove_cvref_t<decltype(m)>::Codec::write(w, value.*(m.field)); });
    }
    w.end_object();
  }

  codec::Result<T> read(Reader& r) const {
    T out{};
    if (auto ok = read_into(r, out); !ok) return std::unexpected(ok.error());
    return out;
  }

  // Reads the members into `out`; members that are not read keep what `out` holds.
  codec::Result<void> read_into(Reader& r, T& out) const {
    if (!rules_.array_form && r.peek_kind() == '[') return std::unexpected(r.invalid_type("struct " + std::string(name_)));
    return codec::read_record(r, name_, table_, [&](std::size_t i) {
      codec::Result<void> result;
      visit(i, [&](const auto& m) {
        auto v = std::remove_cvref_t<decltype(m)>::Codec::read(r);
        if (v) out.*(m.field) = std::move(*v);
        else result = std::unexpected(std::move(v.error()));
      });
      return result;
    });
  }

  std::string_view name() const { return name_; }

 private:
  template <typename Visit>
  void visit(std::size_t i, Visit&& f) const {
    visit_each(i, f, std::index_sequence_for<Members...>{});
  }
  template <typename Visit, std::size_t... I>
  void visit_each(std::size_t i, Visit& f, std::index_sequence<I...>) const {
    (void)((i == I ? (f(std::get<I>(members_)), true) : false) || ...);
  }

  static constexpr std::array<std::size_t, kMembers> order(const std::array<codec::Member, kMembers>& table, bool by_name) {
    std::array<std::size_t, kMembers> out{};
    for (std::size_t i = 0; i < kMembers; ++i) out[i] = i;
    if (by_name) {
      for (std::size_t i = 1; i < kMembers; ++i) {
        for (std::size_t k = i; k > 0 && table[out[k]].name < table[out[k - 1]].name; --k) std::swap(out[k], out[k - 1]);
      }
    }
    return out;
  }

  std::string_view name_;
  RecordRules rules_;
  std::tuple<Members...> members_;
  std::array<codec::Member, kMembers> table_;
  std::array<std::size_t, kMembers> write_order_;
};

template <typename T, typename... Members>
constexpr RecordForm<T, Members...> record(std::string_view name, RecordRules rules, Members... members) {
  return {name, rules, members...};
}

template <typename T, typename... Members>
constexpr RecordForm<T, Members...> record(std::string_view name, Members... members) {
  return {name, RecordRules{}, members...};
}

}  // namespace sorvik_utils::json

// Collection operations over vectors and sets: blocks run once per element in order, nothing
// stops early. Ordering uses operator<, as compare: orders: `max` keeps the later of equal
// elements, `min` the earlier. Run on the caller's thread; blocks must not change the collection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <vector>

namespace framework::foundation {

namespace collections_detail {
void log_partition_below_one(std::int64_t n);

template <typename C, typename T>
void add(C& out, T&& value) {
  if constexpr (requires { out.push_back(std::forward<T>(value)); }) {
    out.push_back(std::forward<T>(value));
  } else {
    out.insert(std::forward<T>(value));
  }
}
}  // namespace collections_detail

template <typename C, typename F>
C filter(const C& items, F&& keep) {
  C out;
  for (const auto& item : items) {
    if (keep(item)) collections_detail::add(out, item);
  }
  return out;
}

// The block gives an optional; empty results are left out. A vector gives a vector, a set a set.
template <typename T, typename F>
auto map(const std::vector<T>& items, F&& f) {
  using U = typename std::invoke_result_t<F&, const T&>::value_type;
  std::vector<U> out;
  for (const auto& item : items) {
    if (auto result = f(item)) out.push_back(std::move(*result));
  }
  return out;
}
template <typename T, typename F>
auto map(const std::set<T>& items, F&& f) {
  using U = typename std::invoke_result_t<F&, const T&>::value_type;
  std::set<U> out;
  for (const auto& item : items) {
    if (auto result = f(item)) out.insert(std::move(*result));
  }
  return out;
}

template <typename C, typename A, typename F>
A reduce(const C& items, A initial, F&& f) {
  for (const auto& item : items) initial = f(std::move(initial), item);
  return initial;
}

template <typename C, typename F>
bool any(const C& items, F&& keep) {
  return !filter(items, keep).empty();
}

template <typename C, typename F>
bool every(const C& items, F&& keep) {
  return filter(items, keep).size() == items.size();
}

template <typename C>
std::optional<typename C::value_type> max(const C& items) {
  if (items.empty()) return std::nullopt;
  auto best = *items.begin();
  for (const auto& item : items) {
    if (!(item < best)) best = item;  // the accumulator stays only when it is greater
  }
  return best;
}

template <typename C>
std::optional<typename C::value_type> min(const C& items) {
  if (items.empty()) return std::nullopt;
  auto best = *items.begin();
  for (const auto& item : items) {
    if (item < best) best = item;  // the accumulator stays unless it is greater
  }
  return best;
}

template <typename T>
std::vector<T> sort(std::vector<T> items) {
  std::stable_sort(items.begin(), items.end());
  return items;
}

template <typename T>
std::vector<T> reverse(std::vector<T> items) {
  std::reverse(items.begin(), items.end());
  return items;
}

// The distinct elements, in no defined order.
template <typename T>
std::vector<T> distinct(const std::vector<T>& items) {
  const std::set<T> unique(items.begin(), items.end());
  return {unique.begin(), unique.end()};
}

// Runs of consecutive elements whose keys are equal (each against the previous element's key).
template <typename T, typename F>
std::vector<std::vector<T>> partitionBy(const std::vector<T>& items, F&& key) {
  std::vector<std::vector<T>> out;
  std::vector<T> run;
  std::optional<std::invoke_result_t<F&, const T&>> previous;
  for (const auto& item : items) {
    auto k = key(item);
    if (previous && (*previous < k || k < *previous)) {
      out.push_back(std::move(run));
      run.clear();
    }
    run.push_back(item);
    previous = std::move(k);
  }
  if (!run.empty()) out.push_back(std::move(run));
  return out;
}

// Consecutive chunks of n, the last shorter. n below 1 gives nothing and an assertion line.
template <typename T>
std::vector<std::vector<T>> partition(const std::vector<T>& items, std::int64_t n) {
  if (n < 1) {
    collections_detail::log_partition_below_one(n);
    return {};
  }
  std::int64_t i = 0;
  return partitionBy(items, [&i, n](const T&) { return (i++ / n) % 2 == 1; });
}

template <typename T, typename F>
auto groupBy(const std::vector<T>& items, F&& key) {
  std::map<std::invoke_result_t<F&, const T&>, std::vector<T>> out;
  for (const auto& item : items) out[key(item)].push_back(item);
  return out;
}

}  // namespace framework::foundation

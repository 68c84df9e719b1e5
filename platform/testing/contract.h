// Test helper of the platform packages' contract tests, which run one test body over a fake and
// the real facility it stands for: one implementation of a contract, its name (the test's
// parameter name) and how to make it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace platform::contract {

template <typename Made>
struct Implementation {
  std::string name;
  std::function<Made()> make;
};
template <typename Made>
void PrintTo(const Implementation<Made>& implementation, std::ostream* out) {
  *out << implementation.name;
}
template <typename Made>
std::string nameOf(const ::testing::TestParamInfo<Implementation<Made>>& info) {
  return info.param.name;
}

}  // namespace platform::contract

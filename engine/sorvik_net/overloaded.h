// One visitor out of several lambdas, for std::visit.
#pragma once

namespace sorvik_net {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace sorvik_net

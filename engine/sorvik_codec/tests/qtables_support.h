#pragma once

#include <memory>
#include <string_view>

#include "sorvik_codec/qtables/qtables.h"

namespace sorvik_codec::test {

// The built-in inverse quantisation tables, as a decoder takes them.
inline qtables::Qtable<qtables::JustInverse> inverse_tables() { return qtables::Qtable<qtables::JustInverse>::builtin(); }

// The built-in quantisation tables with their forward tables, built once.
inline const qtables::Qtable<qtables::BothInvForward>& tables() {
  static const auto t = qtables::Qtable<qtables::JustInverse>::builtin().generate_forward_tables();
  return t;
}

// The same tables shared, as the encoder's stages take them.
inline std::shared_ptr<const qtables::Qtable<qtables::BothInvForward>> shared_tables() {
  static const auto shared = std::make_shared<const qtables::Qtable<qtables::BothInvForward>>(tables());
  return shared;
}

// What the estimator's thread logs when its channel closes.
inline constexpr std::string_view kEstimatorExitLine = "Inner estimator thread exiting due to closed rx channel";

}  // namespace sorvik_codec::test

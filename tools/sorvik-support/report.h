// `sorvik-support report`: builds the support report archive and prints its path.
#pragma once

#include <string_view>
#include <vector>

namespace sorvik_support {

int run_report(const std::vector<std::string_view>& args);

}  // namespace sorvik_support

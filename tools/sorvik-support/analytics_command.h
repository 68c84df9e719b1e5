// `sorvik-support analytics`: one analytics session from a shell.
#pragma once

#include <string_view>
#include <vector>

namespace sorvik_support {

int run_analytics(const std::vector<std::string_view>& args);

}  // namespace sorvik_support

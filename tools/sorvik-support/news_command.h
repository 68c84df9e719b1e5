// `sorvik-support news`: one poll of the accessory-store news from a shell.
#pragma once

#include <string_view>
#include <vector>

namespace sorvik_support {

int run_news(const std::vector<std::string_view>& args);

}  // namespace sorvik_support

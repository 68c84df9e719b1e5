/*
 * Checks that the qtable JSON is one string for the whole process: eight threads and a later call
 * must get the same pointer, and its text must equal the built-in document.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "sorvik/qxcodec.h"
#include "sorvik_codec/qtables/qtables.h"

namespace {

TEST(QtableJson, OnePointerForEveryThread) {
  std::vector<const char*> seen(8, nullptr);
  {
    // A jthread joins when destroyed, so closing this block guarantees that every slot is written
    // before it is read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = qxcodec_qtable_get_json(); });
  }
  EXPECT_EQ(std::set<const char*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0], qxcodec_qtable_get_json());
  EXPECT_EQ(std::string_view(seen[0]), sorvik_codec::qtables::builtin_document());
  EXPECT_EQ(std::strlen(seen[0]), sorvik_codec::qtables::builtin_document().size());
}

}  // namespace

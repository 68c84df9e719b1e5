// Runs a check in a child process, for checks over what lives for the whole process (the program's
// state tree, its user defaults, its one application menu): the check returns what went wrong,
// empty when nothing did, and the child's standard error carries it into the failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#define EXPECT_CHILD_CHECK_PASSES(check)                                           \
  do {                                                                             \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                \
    EXPECT_EXIT(                                                                   \
        {                                                                          \
          const std::string report = (check)();                                    \
          std::fputs(report.c_str(), stderr);                                      \
          std::_Exit(report.empty() ? 0 : 1);                                      \
        },                                                                         \
        ::testing::ExitedWithCode(0), "");                                         \
  } while (false)

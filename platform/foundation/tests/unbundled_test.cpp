/*
 * Checks that Bundle::mainBundle() is null in a program built without a bundle.
 */
#include <gtest/gtest.h>

#include "platform/foundation/bundle.h"

namespace platform::foundation {
namespace {

TEST(MainBundle, AProgramBuiltWithoutOneHasNone) { EXPECT_EQ(Bundle::mainBundle(), nullptr); }

}  // namespace
}  // namespace platform::foundation

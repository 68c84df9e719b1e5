#include <gtest/gtest.h>

#include "platform/coregraphics/display_screen.h"
#include "platform/coregraphics/recording_display_list.h"

namespace platform::coregraphics {
namespace {

}  // namespace
}  // namespace platform::coregraphics

/*
 * Pins the exact texts of the capture errors and how a failure changes kind on its way out. The
 * errors are built by hand, so no capture runs. One table follows builder failures through both
 * conversions to the final message, another starts from the capturer's error, and the last test
 * checks which kinds expose a monitor error. Whole strings are compared, so a change of wording or
 * escaping in the error code must be matched here.
 */
#include <gtest/gtest.h>

#include "sorvik_screencap/error/error.h"

namespace sorvik_screencap {
namespace {

namespace ds = capture::display_stream;
using namespace os_capture_error;
using namespace screen_capture_error;

// Two different monitor errors, so a cause taken from the wrong place would not compare equal.
const tessa_monitor::Error kNotFound = tessa_monitor::Error::not_found();
const tessa_monitor::Error kInvalid = tessa_monitor::Error::os({tessa_monitor::macos::InvalidDisplay{}});

TEST(CaptureErrors, DisplayTexts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Raw strings show the output as printed: inner quotes gain a backslash, and the line break in
  // Fatal becomes a backslash and an n, which keeps the message on one line. CaptureRegion passes
  // the inner text on bare, while MonitorApi puts a prefix before it.
  const Case cases[] = {
      {ds::Error{ds::error_kind::DisplayInfo{kNotFound}}.to_string(),
       "failed to get info for the selected display: monitor not found"},
      {ds::Error{ds::error_kind::CreateObj{"Color Space"}}.to_string(), "failed to create/init obj: Color Space"},
      {ds::Error{ds::error_kind::Start{-1001}}.to_string(), "failed to start the display stream: -1001"},
      {OSCaptureError{GeneralFailure{"x"}}.to_string(), "general OS capture failure: x"},
      {OSCaptureError{OSNotSupported{}}.to_string(), "OS not supported"},
      {OSCaptureError{GpuCaptureNotSupported{}}.to_string(), "GPU capture not supported"},
      {OSCaptureError{FatalError{"y"}}.to_string(), "fatal OS capture error: y"},
      {OSCaptureError{Timeout{}}.to_string(), "OS capture timeout"},
      {ScreenCaptureError{CaptureRegion{sorvik_orivane::error::Error{kInvalid}}}.to_string(), "invalid display"},
      {ScreenCaptureError{SessionFailedToBegin{}}.to_string(), "Screen capture session failed to begin"},
      {ScreenCaptureError{GpuNotSupported{}}.to_string(), "The current GPU does not support screen capturing"},
      {ScreenCaptureError{FrameNotAvailable{}}.to_string(), "Screen capture frame not available"},
      {ScreenCaptureError{MonitorApi{kNotFound}}.to_string(), "Error with monitor APIs: monitor not found"},
      {ScreenCaptureError{Io{sorvik_utils::io::IoError::unexpected_eof()}}.to_string(), "failed to fill whole buffer"},
      {ScreenCaptureError{OsCapture{OSCaptureError{GeneralFailure{"a \"b\""}}}}.to_string(),
       R"(Screen capture error: GeneralFailure("a \"b\""))"},
      {ScreenCaptureError{OsCapture{OSCaptureError{OSNotSupported{}}}}.to_string(),
       "Screen capture error: OSNotSupported"},
      {ScreenCaptureError{Fatal{"line\nbreak"}}.to_string(),
       R"(Fatal screen capture error. Capture pipeline should be reinitialized: "line\nbreak")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Covers the three builder kinds. Start ends inside OsCapture and is printed with its variant
// name; the other two end as Fatal, with only the text quoted.
TEST(CaptureErrors, BuilderFailuresReachTheCallerThroughBothConversions) {
  struct Case {
    ds::Error builder;
    OSCaptureError os;
    ScreenCaptureError screen;
    std::string text;
  };
  const Case cases[] = {
      {{ds::error_kind::Start{1001}},
       {GeneralFailure{"failed to start the display stream: 1001"}},
       {OsCapture{{GeneralFailure{"failed to start the display stream: 1001"}}}},
       R"(Screen capture error: GeneralFailure("failed to start the display stream: 1001"))"},
      {{ds::error_kind::CreateObj{"Source Rect Dictionary"}},
       {FatalError{"failed to create/init obj: Source Rect Dictionary"}},
       {Fatal{"failed to create/init obj: Source Rect Dictionary"}},
       R"(Fatal screen capture error. Capture pipeline should be reinitialized: "failed to create/init obj: Source Rect Dictionary")"},
      {{ds::error_kind::DisplayInfo{kNotFound}},
       {FatalError{"failed to get info for the selected display: monitor not found"}},
       {Fatal{"failed to get info for the selected display: monitor not found"}},
       R"(Fatal screen capture error. Capture pipeline should be reinitialized: "failed to get info for the selected display: monitor not found")"},
  };
  for (const Case& c : cases) {
    const OSCaptureError os = OSCaptureError::from(c.builder);
    EXPECT_EQ(os, c.os);
    // Starts from the first conversion's result and not from the table, so the two steps are
    // tested as a chain; checking after each one shows which step went wrong.
    const ScreenCaptureError screen = ScreenCaptureError::from(os);
    EXPECT_EQ(screen, c.screen);
    EXPECT_EQ(screen.to_string(), c.text);
  }
}

// Covers the five capturer kinds. A text must arrive unchanged: "no thread" stays "no thread",
// with no prefix added by the conversion.
TEST(CaptureErrors, CapturerFailuresBecomeTheirPublicKinds) {
  struct Case {
    OSCaptureError os;
    ScreenCaptureError screen;
  };
  const Case cases[] = {
      {{GpuCaptureNotSupported{}}, {GpuNotSupported{}}},
      {{FatalError{"no thread"}}, {Fatal{"no thread"}}},
      {{Timeout{}}, {FrameNotAvailable{}}},
      {{GeneralFailure{"g"}}, {OsCapture{{GeneralFailure{"g"}}}}},
      {{OSNotSupported{}}, {OsCapture{{OSNotSupported{}}}}},
  };
  // from() takes its argument by value, so c.os is copied and still intact for the failure
  // message.
  for (const Case& c : cases) EXPECT_EQ(ScreenCaptureError::from(c.os), c.screen) << c.os.debug();
}

TEST(CaptureErrors, OnlyTheMonitorKindsHaveACause) {
  const ScreenCaptureError region{CaptureRegion{sorvik_orivane::error::Error{kInvalid}}};
  ASSERT_NE(region.source(), nullptr);
  // Compares the errors themselves, since source() returns a pointer.
  EXPECT_EQ(*region.source(), kInvalid);
  const ScreenCaptureError monitor{MonitorApi{kNotFound}};
  ASSERT_NE(monitor.source(), nullptr);
  EXPECT_EQ(*monitor.source(), kNotFound);
  // Four of the six kinds without a cause. The OsCapture row shows that a nested capture error is
  // not reported as one.
  for (const ScreenCaptureError& none :
       {ScreenCaptureError{Io{sorvik_utils::io::IoError::from_errno(5)}}, ScreenCaptureError{Fatal{"f"}},
        ScreenCaptureError{OsCapture{{Timeout{}}}}, ScreenCaptureError{SessionFailedToBegin{}}})
    EXPECT_EQ(none.source(), nullptr) << none.to_string();
}

}  // namespace
}  // namespace sorvik_screencap

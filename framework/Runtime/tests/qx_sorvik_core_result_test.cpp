/*
 * Checks how QXSorvikCoreResult turns a C SorvikResult into codes, a message, an error, a
 * description, notifications and an exception, and who releases the C message. Where the library's
 * own allocation matters, the input comes from sorvik_panic_test with its code overwritten; the
 * last test passes its own free function instead and records what is released. PostedResults
 * collects what the default notification center delivers, so it has to exist before the notify
 * calls a test wants to observe.
 */
#include "framework/Runtime/qx_sorvik_core_result.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "sorvik/test_hooks.h"

namespace framework::runtime {
namespace {

using platform::foundation::NamedException;
using platform::foundation::NotificationCenter;
using platform::foundation::QXError;

// A result whose message, if any, the real library allocated: the panic hook's, under another code.
SorvikResult library_result(std::int32_t code, bool withMessage) {
  // The code is replaced but the message pointer is kept, so the text stays an allocation that
  // sorvik_string_free can release.
  SorvikResult result = sorvik_panic_test();
  result.code = code;
  if (!withMessage) {
    sorvik_string_free(result.msg);
    // Cleared after the free, so that whoever consumes the result does not release the same text
    // again.
    result.msg = nullptr;
  }
  return result;
}

// What the default center delivered on the calling thread while it lived.
class PostedResults {
 public:
  // Both callbacks capture this, so the object has to stay at one address while they are
  // registered.
  PostedResults()
      : panic_(NotificationCenter::defaultCenter().addObserverForName(
            std::string(QXSorvikCorePanicNotificationName), [this](const auto& n) { take("panic", n); })),
        startup_(NotificationCenter::defaultCenter().addObserverForName(
            std::string(QXSorvikStartupErrorNotificationName), [this](const auto& n) { take("startup", n); })) {}

  struct Posted {
    std::string kind;
    std::shared_ptr<QXSorvikCoreResult> object;
    std::thread::id thread;
  };
  std::vector<Posted> posts;

 private:
  void take(std::string kind, const platform::foundation::Notification& n) {
    // The cast throws std::bad_any_cast if the posted object is not a shared pointer to
    // QXSorvikCoreResult. The pointer kept here lets a test inspect the object after the post has
    // returned.
    posts.push_back({std::move(kind), std::any_cast<std::shared_ptr<QXSorvikCoreResult>>(n.object),
                     std::this_thread::get_id()});
  }
  // Declared after posts, the registrations are destroyed before the vector that take writes to.
  platform::foundation::NotificationRegistration panic_;
  platform::foundation::NotificationRegistration startup_;
};

TEST(QXSorvikCoreResult, ThePanicHookRaisesAndPostsADistinctCopy) {
  auto result = QXSorvikCoreResult::resultWithCResult(sorvik_panic_test());
  EXPECT_EQ(result->coreCode(), 3008);
  EXPECT_EQ(result->message(), "Sorvik Panic Test");
  try {
    result->raiseIfPanic();
    ADD_FAILURE() << "no exception";
  } catch (const NamedException& panic) {
    EXPECT_EQ(panic.name(), "SorvikCorePanic");
    EXPECT_EQ(panic.reason(), "Sorvik Core has panicked: Sorvik Panic Test");
  }
  // Created after the raise, so the count below covers the two notify calls alone.
  PostedResults posted;
  result->notifyIfPanic();
  // With code 3008 this call must post nothing; the size of one checks that as well as the panic
  // post.
  result->notifyIfStartupError();
  ASSERT_EQ(posted.posts.size(), 1u);
  EXPECT_EQ(posted.posts[0].kind, "panic");
  EXPECT_EQ(posted.posts[0].thread, std::this_thread::get_id());
  ASSERT_NE(posted.posts[0].object, nullptr);
  EXPECT_NE(posted.posts[0].object, result);
  EXPECT_EQ(posted.posts[0].object->coreCode(), 3008);
  EXPECT_EQ(posted.posts[0].object->message(), "Sorvik Panic Test");
  // The copy does not share the poster's message.
  result->setMessage("changed");
  EXPECT_EQ(posted.posts[0].object->message(), "Sorvik Panic Test");
}

// The code, not the presence of a message, picks the kind: -1000 posts a startup error, 3008 posts
// and raises a panic, -1 is an error that posts nothing, and 0 is a success even when a message
// came with it.
TEST(QXSorvikCoreResult, EachCodeAnswersAsItsKind) {
  struct Case {
    const char* label;
    std::int32_t code;
    bool withMessage;
    // The signed code modulo 2^32: -1000 becomes 4294967296 - 1000 = 4294966296, and the error
    // carries this form while the description prints the signed one.
    std::uint32_t unsignedCode;
    bool success;
    std::optional<QXError> error;
    std::string description;
    std::vector<std::string> posts;  // after notifyIfPanic, then notifyIfStartupError
    std::optional<std::string> raised;
  };
  const std::string panic_text = "Sorvik Panic Test";
  const Case cases[] = {
      {"-1000 with a message", -1000, true, 4294966296u, false, QXError{"QXSorvikCoreDomain", 4294966296, panic_text},
       "Error -1000: Sorvik Panic Test", {"startup"}, std::nullopt},
      {"-1000 without one", -1000, false, 4294966296u, false, QXError{"QXSorvikCoreDomain", 4294966296, "Unknown Error"},
       "Error -1000", {"startup"}, std::nullopt},
      {"0 with a message", 0, true, 0u, true, std::nullopt, "Success", {}, std::nullopt},
      {"3008 without one", 3008, false, 3008u, false, QXError{"QXSorvikCoreDomain", 3008, "Unknown Error"}, "Error 3008",
       {"panic"}, "Sorvik Core has panicked: (null)"},
      {"-1 with a message", -1, true, 4294967295u, false, QXError{"QXSorvikCoreDomain", 4294967295, panic_text},
       "Error -1: Sorvik Panic Test", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QXSorvikCoreResult result(library_result(c.code, c.withMessage));
    EXPECT_EQ(result.coreCode(), c.code);
    EXPECT_EQ(result.code(), c.unsignedCode);
    EXPECT_EQ(result.isSuccess(), c.success);
    EXPECT_EQ(result.isError(), !c.success);
    EXPECT_EQ(result.message(), c.withMessage ? std::optional(panic_text) : std::nullopt);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(result.description(), c.description);

    PostedResults posted;
    result.notifyIfPanic();
    result.notifyIfStartupError();
    std::vector<std::string> kinds;
    for (const auto& post : posted.posts) {
      kinds.push_back(post.kind);
      EXPECT_EQ(post.object->coreCode(), c.code);
      EXPECT_EQ(post.object->message(), result.message());
    }
    EXPECT_EQ(kinds, c.posts);

    // Without an expected text the call must return quietly. A panic without a message still
    // raises, with (null) where the text would be.
    if (c.raised) {
      try {
        result.raiseIfPanic();
        ADD_FAILURE() << "no exception";
      } catch (const NamedException& panic) {
        EXPECT_EQ(panic.name(), "SorvikCorePanic");
        EXPECT_EQ(panic.reason(), *c.raised);
      }
    } else {
      EXPECT_NO_THROW(result.raiseIfPanic());
    }
  }
}

TEST(QXSorvikCoreResult, ErrorFromCResultLeavesTheMessageToItsCaller) {
  SorvikResult failed = library_result(-1000, true);
  // Unlike the constructor, this static call only reads the result, so the test frees the message
  // itself, also when the code is 0 and no error comes back.
  EXPECT_EQ(QXSorvikCoreResult::errorFromCResult(failed),
            (QXError{"QXSorvikCoreDomain", 4294966296, "Sorvik Panic Test"}));
  ASSERT_NE(failed.msg, nullptr);
  EXPECT_STREQ(failed.msg, "Sorvik Panic Test");  // still readable: not released
  sorvik_string_free(failed.msg);

  SorvikResult succeeded = library_result(0, true);
  EXPECT_EQ(QXSorvikCoreResult::errorFromCResult(succeeded), std::nullopt);
  sorvik_string_free(succeeded.msg);
  EXPECT_EQ(QXSorvikCoreResult::errorFromCResult(SorvikResult{3008, nullptr}),
            (QXError{"QXSorvikCoreDomain", 3008, "Unknown Error"}));
}

// At namespace scope because recording_free is passed as a plain function pointer and can't
// capture; a test has to clear it before counting.
std::vector<std::string> freed;
void recording_free(char* text) {
  // The text is copied first, since it can't be read once freed.
  freed.emplace_back(text);
  std::free(text);
}

TEST(QXSorvikCoreResult, ConsumesTheMessageOnceAndReadsOneThatIsNoUtf8AsNone) {
  const QXSorvikCoreResultFunctions functions{&recording_free};
  freed.clear();
  { const QXSorvikCoreResult none(SorvikResult{5, nullptr}, functions); }
  EXPECT_TRUE(freed.empty());
  // strdup allocates with malloc, which matches the std::free in recording_free. The release is
  // checked while the object is still alive, so construction does it, and the message read
  // afterwards is the object's own copy.
  const QXSorvikCoreResult text(SorvikResult{5, ::strdup("five")}, functions);
  EXPECT_EQ(freed, std::vector<std::string>{"five"});
  EXPECT_EQ(text.message(), "five");
  // The byte 0xff occurs in no UTF-8 text, so the message reads as none, yet the string is still
  // released and the count goes from one to two.
  const QXSorvikCoreResult bad(SorvikResult{5, ::strdup("\xff\xfe")}, functions);
  EXPECT_EQ(freed.size(), 2u);
  EXPECT_EQ(bad.message(), std::nullopt);
  EXPECT_EQ(bad.error()->description, "Unknown Error");

  auto copy = text.copy();
  EXPECT_EQ(copy->coreCode(), 5);
  EXPECT_EQ(copy->message(), "five");
  // Copying takes the text the object holds and has no C string to release, so the count stays at
  // two.
  EXPECT_EQ(freed.size(), 2u);
}

}  // namespace
}  // namespace framework::runtime

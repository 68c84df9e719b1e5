// Subscribers, filtered observers, multi-subscribers and property iterators through the exported
// functions, including runtimes freed while they are in use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sorvik_runtime/sorvik_runtime_core/ffi/table_root.h"
#include "sorvik_runtime/sorvik_runtime_core/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/ffi_support.h"
#include "sorvik_utils/log.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/storage_kinds.h"

namespace sorvik_runtime_core {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using testing::P;

// Receives with a bound, so a broken test fails instead of hanging.
constexpr uint64_t kWaitMs = 5000;

// Copies the keypath before releasing the event that holds it. The event is used up by this call
// and must not be touched afterwards. A null event gives a placeholder, so a missing event fails a
// comparison instead of crashing the test.
std::string event_keypath(SorvikStateSyncEvent* e) {
  std::string k = e ? e->keypath : "<none>";
  sorvik_runtime_event_free(e);
  return k;
}

// As with the keyed functions, the first null pointer in argument order is the one reported.
// Checking the out argument of a receive therefore needs a real subscriber and observer, which are
// created halfway through.
TEST(Subscriber, NullArgumentsAndNullReleases) {
  Handle h;
  sorvik_runtime_subscriber* s = nullptr;
  sorvik_runtime_filtered_observer* f = nullptr;
  SorvikStateSyncEvent* e = nullptr;
  EXPECT_EQ(take(sorvik_runtime_subscriber_new(nullptr, nullptr)), null_arg("runtime"));
  EXPECT_EQ(take(sorvik_runtime_subscriber_new(h, nullptr)), null_arg("out"));
  EXPECT_EQ(take(sorvik_runtime_synced_subscriber_new(nullptr, 1, nullptr)), null_arg("runtime"));
  EXPECT_EQ(take(sorvik_runtime_synced_subscriber_new(h, 1, nullptr)), null_arg("out"));
  EXPECT_EQ(take(sorvik_runtime_subscriber_recv(nullptr, nullptr)), null_arg("subscriber"));
  EXPECT_EQ(take(sorvik_runtime_subscriber_recv_timeout(nullptr, 0, &e)), null_arg("subscriber"));
  EXPECT_EQ(take(sorvik_runtime_filtered_observer_recv(nullptr, nullptr)), null_arg("observer"));
  EXPECT_EQ(take(sorvik_runtime_filtered_observer_recv_timeout(nullptr, 0, nullptr)), null_arg("observer"));
  ASSERT_EQ(take(sorvik_runtime_subscriber_new(h, &s)), kOk);
  ASSERT_EQ(take(sorvik_runtime_synced_subscriber_new(h, 1, &f)), kOk);
  EXPECT_EQ(take(sorvik_runtime_subscriber_recv(s, nullptr)), null_arg("out"));
  EXPECT_EQ(take(sorvik_runtime_filtered_observer_recv_timeout(f, 0, nullptr)), null_arg("out"));
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_new(nullptr)), null_arg("out"));
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_add(nullptr, nullptr, nullptr)), null_arg("subscriber"));
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_recv(nullptr, nullptr)), null_arg("subscriber"));
  EXPECT_EQ(take(sorvik_runtime_iter_new(nullptr, nullptr)), null_arg("runtime"));
  EXPECT_EQ(take(sorvik_runtime_iter_next(nullptr, nullptr)), null_arg("iter"));
  // Unlike the releases below, this one treats null as an error.
  EXPECT_EQ(take(sorvik_statesync_event_with_source_free(nullptr)), null_arg("event"));
  EXPECT_EQ(take(sorvik_runtime_subscriber_free(nullptr)), kOk);
  EXPECT_EQ(take(sorvik_runtime_filtered_observer_free(nullptr)), kOk);
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_free(nullptr)), kOk);
  EXPECT_EQ(take(sorvik_runtime_iter_free(nullptr)), kOk);
  sorvik_runtime_event_free(nullptr);
  EXPECT_EQ(take(sorvik_runtime_subscriber_free(s)), kOk);
  EXPECT_EQ(take(sorvik_runtime_filtered_observer_free(f)), kOk);
}

// Follows one subscriber through an empty queue, an event already waiting and an event that may
// still be on its way, and checks that each event carries the type of its keypath.
TEST(Subscriber, ReceivesEveryChangeWithItsType) {
  Handle h;
  sorvik_runtime_subscriber* s = nullptr;
  ASSERT_EQ(take(sorvik_runtime_subscriber_new(h, &s)), kOk);
  // The address 1 is only a marker and is never dereferenced. Finding null afterwards proves that
  // the call wrote to out, which starting from null could not show.
  SorvikStateSyncEvent* e = reinterpret_cast<SorvikStateSyncEvent*>(1);
  // A zero timeout makes this a poll. Having no event is a success with a null event, so callers
  // have to check the pointer as well as the code.
  EXPECT_EQ(take(sorvik_runtime_subscriber_recv_timeout(s, 0, &e)), kOk);
  EXPECT_EQ(e, nullptr) << "an empty queue: no event at once";

  EXPECT_EQ(take(sorvik_runtime_set_str(h, "user.name", "a")), kOk);
  EXPECT_EQ(take(sorvik_runtime_subscriber_recv_timeout(s, 0, &e)), kOk) << "zero still takes a queued event";
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->keypath, "user.name");
  EXPECT_EQ(e->type->tag, SorvikTypeString);
  sorvik_runtime_event_free(e);

  // Writing from a second thread lets the receive without a timeout start before or after the
  // change. Either order passes, because the event waits in the queue.
  std::thread writer([&] { EXPECT_EQ(take(sorvik_runtime_set_json(h, "workspace.frame", R"({"x":1,"y":1,"width":1,"height":1})")), kOk); });
  EXPECT_EQ(take(sorvik_runtime_subscriber_recv(s, &e)), kOk);
  // The join comes before the assertion below, which can leave the test early; destroying a thread
  // that is still joinable would end the whole process.
  writer.join();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type->tag, SorvikTypeCustom);
  EXPECT_STREQ(e->type->name, "sorvik_runtime::store::types::Rect");
  sorvik_runtime_event_free(e);
  EXPECT_EQ(take(sorvik_runtime_subscriber_free(s)), kOk);
}

// Both keys are written raw, past the schema, so their events cannot be delivered normally. Each
// receive uses up one event and reports the error for that event alone, so a bad key does not
// block the ones behind it.
TEST(Subscriber, AKeypathTheTreeDoesNotKnowIsAnErrorForItsEvent) {
  Handle h;
  sorvik_runtime_subscriber* s = nullptr;
  ASSERT_EQ(take(sorvik_runtime_subscriber_new(h, &s)), kOk);
  ASSERT_TRUE(h.store().set_raw_value_for_key("__smoke_test__", "0", P).has_value());
  // The explicit length of 3 keeps the zero byte and the b; built from a plain literal, the key
  // would end after the a.
  ASSERT_TRUE(h.store().set_raw_value_for_key(std::string_view("a\0b", 3), "0", P).has_value());
  sorvik_utils::log::ScopedCapture capture;
  SorvikStateSyncEvent* e = reinterpret_cast<SorvikStateSyncEvent*>(1);
  EXPECT_EQ(take(sorvik_runtime_subscriber_recv_timeout(s, kWaitMs, &e)), invalid("given keypath is invalid"));
  EXPECT_EQ(e, nullptr);
  // The previous call set the pointer to null, so the marker is put back to see whether this one
  // writes it.
  e = reinterpret_cast<SorvikStateSyncEvent*>(1);
  // This key is unknown to the tree as well, yet the result is the string error, so the conversion
  // to a C string is what fails first. Out is left alone here, while an unknown keypath sets it to
  // null.
  EXPECT_EQ(take(sorvik_runtime_subscriber_recv_timeout(s, kWaitMs, &e)), (Outcome{SorvikResultInvalidString, std::nullopt}));
  EXPECT_EQ(e, reinterpret_cast<SorvikStateSyncEvent*>(1)) << "out is not written";
  EXPECT_EQ(capture.count("error while trying to convert a Core str to a C str: nul byte found in provided data at "
                          "position: 1"),
            1u);
  sorvik_runtime_subscriber_free(s);
}

// The observer passes on only changes to keys that the given origin syncs and drops the rest
// without reporting them. A receive may therefore go through several events before it returns one
// or runs out of time.
TEST(FilteredObserver, OnlyTheOriginsSyncedKeysPassWithinOneDeadline) {
  Handle h;
  sorvik_runtime_filtered_observer* f = nullptr;
  ASSERT_EQ(take(sorvik_runtime_synced_subscriber_new(h, SorvikOriginServer, &f)), kOk);
  EXPECT_EQ(take(sorvik_runtime_set_str(h, "user.name", "client's")), kOk);  // synced by Client only
  EXPECT_EQ(take(sorvik_runtime_set_u32(h, "video.fps_limit", 30)), kOk);
  SorvikStateSyncEvent* e = reinterpret_cast<SorvikStateSyncEvent*>(1);
  // Two changes are already queued, one of which would pass the filter, and still nothing is
  // returned. This differs from the plain subscriber, where a zero timeout takes a waiting event.
  // The next call shows that the matching event was not lost.
  EXPECT_EQ(take(sorvik_runtime_filtered_observer_recv_timeout(f, 0, &e)), kOk);
  EXPECT_EQ(e, nullptr) << "a zero timeout never yields an event";
  // Skips the change to the user name, which came first, and returns the one behind it.
  EXPECT_EQ(take(sorvik_runtime_filtered_observer_recv_timeout(f, kWaitMs, &e)), kOk);
  EXPECT_EQ(event_keypath(e), "video.fps_limit");
  EXPECT_EQ(take(sorvik_runtime_set_i32(h, "drawing.offset", 1)), kOk);
  // The offset is not synced by this origin, so its event is dropped and the short wait ends as a
  // success without an event.
  EXPECT_EQ(take(sorvik_runtime_filtered_observer_recv_timeout(f, 30, &e)), kOk);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(take(sorvik_runtime_set_bool(h, "connectivity.connected", true)), kOk);
  EXPECT_EQ(take(sorvik_runtime_filtered_observer_recv(f, &e)), kOk);
  EXPECT_EQ(event_keypath(e), "connectivity.connected");
  sorvik_runtime_filtered_observer_free(f);
}

// One subscriber listens to several runtimes. Each added source gets the next number from zero,
// and an event carries the number of the source it came from.
TEST(MultiSubscriber, SourcesAreNumberedAndReportTheirChanges) {
  Handle a, b, c;
  sorvik_statesync_multi_subscriber* m = nullptr;
  ASSERT_EQ(take(sorvik_statesync_multi_subscriber_new(&m)), kOk);
  SorvikStateSyncEventWithSource* e = nullptr;
  // Without a source nothing could ever arrive, so the call returns an error instead of blocking.
  auto nothing = take(sorvik_statesync_multi_subscriber_recv(m, &e));
  EXPECT_EQ(nothing.code, SorvikResultCorePanicError) << "no source to wait on";
  EXPECT_TRUE(nothing.msg.has_value());
  // Nine is not a number the three sources can get, so even the first id, zero, must really have
  // been written.
  uint64_t ids[3] = {9, 9, 9};
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_add(m, a, &ids[0])), kOk);
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_add(m, b, &ids[1])), kOk);
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_add(m, c, &ids[2])), kOk);
  EXPECT_EQ(ids[0], 0u);
  EXPECT_EQ(ids[1], 1u);
  EXPECT_EQ(ids[2], 2u);
  EXPECT_EQ(take(sorvik_runtime_set_bool(b, "debug.enabled", true)), kOk);
  ASSERT_EQ(take(sorvik_statesync_multi_subscriber_recv(m, &e)), kOk);
  ASSERT_NE(e, nullptr);
  // Matches the number that was returned when b was added.
  EXPECT_EQ(e->source, 1u);
  EXPECT_STREQ(e->keypath, "debug.enabled");
  EXPECT_EQ(take(sorvik_statesync_event_with_source_free(e)), kOk);

  // The length of 2 keeps the zero byte as part of the key, at index 1.
  ASSERT_TRUE(c.store().set_raw_value_for_key(std::string_view("x\0", 2), "1", P).has_value());
  // The detail is returned in the message here, while the single subscriber only logs it and
  // returns none.
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_recv(m, &e)),
            (Outcome{SorvikResultInvalidString, "data isn't C compatible: nul byte found in provided data at position: 1"}));
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_free(m)), kOk);
}

// A closed source shows up once as a success with a null event, which does not mean that the
// subscriber is finished. Only when every source has closed and been reported does a receive
// return the empty channel error.
TEST(MultiSubscriber, ClosedSourcesAreReportedOnceThenAllClosedIsAnError) {
  Handle a, b;
  sorvik_statesync_multi_subscriber* m = nullptr;
  ASSERT_EQ(take(sorvik_statesync_multi_subscriber_new(&m)), kOk);
  uint64_t id = 0;
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_add(m, a, &id)), kOk);
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_add(m, b, &id)), kOk);
  a.free();
  SorvikStateSyncEventWithSource* e = reinterpret_cast<SorvikStateSyncEventWithSource*>(1);
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_recv(m, &e)), kOk);
  EXPECT_EQ(e, nullptr) << "the closed source, once";
  // The closing of a has been reported and must not come up again, so the next receive has to
  // deliver this change.
  EXPECT_EQ(take(sorvik_runtime_set_u8(b, "screen.brightness", 1)), kOk);
  ASSERT_EQ(take(sorvik_statesync_multi_subscriber_recv(m, &e)), kOk);
  ASSERT_NE(e, nullptr) << "the open source is still served";
  // The number given to b stays 1 after the source before it has closed.
  EXPECT_EQ(e->source, 1u);
  sorvik_statesync_event_with_source_free(e);
  b.free();
  EXPECT_EQ(take(sorvik_statesync_multi_subscriber_recv(m, &e)), kOk);
  EXPECT_EQ(e, nullptr);
  // Repeated to show that the error is permanent and that a further receive does not block.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(take(sorvik_statesync_multi_subscriber_recv(m, &e)),
              (Outcome{SorvikResultEmptyChannel, "every source of the multi-subscriber is closed"}));
  }
  sorvik_statesync_multi_subscriber_free(m);
}

// Frees the runtime while another thread is receiving from it. The receive must end with a success
// and no event, and both subscribers must stay usable until they are released themselves.
TEST(Subscriber, FreeingTheRuntimeWhileReceivingEndsTheReceive) {
  // Where the free lands, inside a receive or between two, depends on timing, so many rounds are
  // run to meet different cases.
  for (int round = 0; round < 20; ++round) {
    // Allocated on the heap so that the delete below decides exactly when the runtime goes away.
    auto* h = new Handle;
    sorvik_runtime_subscriber* s = nullptr;
    sorvik_runtime_filtered_observer* f = nullptr;
    ASSERT_EQ(take(sorvik_runtime_subscriber_new(*h, &s)), kOk);
    ASSERT_EQ(take(sorvik_runtime_synced_subscriber_new(*h, SorvikOriginEither, &f)), kOk);
    std::atomic<int> ended{0};
    std::thread receiver([&] {
      // Events keep arriving until the free; every receive then ends with "no event".
      while (true) {
        SorvikStateSyncEvent* e = nullptr;
        auto r = take(sorvik_runtime_subscriber_recv(s, &e));
        EXPECT_EQ(r.code, SorvikResultSuccess);
        if (!e) break;
        sorvik_runtime_event_free(e);
      }
      SorvikStateSyncEvent* e = nullptr;
      // The observer may still hold one of the queued changes or may find nothing, depending on
      // timing, so only the code is checked. The release that follows accepts a null event.
      EXPECT_EQ(take(sorvik_runtime_filtered_observer_recv(f, &e)), kOk);
      sorvik_runtime_event_free(e);
      ended = 1;
    });
    for (int i = 0; i < 50; ++i) sorvik_runtime_set_u32(*h, "video.fps_limit", i);
    delete h;  // frees the runtime while the receiver may be inside a receive
    receiver.join();
    EXPECT_EQ(ended, 1);
    SorvikStateSyncEvent* e = reinterpret_cast<SorvikStateSyncEvent*>(1);
    // A receive started after the end also succeeds with no event, so the end is a lasting state
    // and not a single signal.
    EXPECT_EQ(take(sorvik_runtime_subscriber_recv_timeout(s, kWaitMs, &e)), kOk);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(take(sorvik_runtime_subscriber_free(s)), kOk);
    EXPECT_EQ(take(sorvik_runtime_filtered_observer_free(f)), kOk);
  }
}

// The end of a receive must come from freeing the runtime itself and not from the destruction of
// its store, which here stays alive.
TEST(Subscriber, AFreedRuntimeEndsAReceiveEvenWhileItsStoreLivesOn) {
  Handle h;
  // Holds a second share of the store for the whole test, so freeing the runtime cannot take the
  // store down with it.
  auto keep = h.h->runtime->downcast<test_root::TestRoot>()->store_ref().share();
  sorvik_runtime_subscriber* s = nullptr;
  ASSERT_EQ(take(sorvik_runtime_subscriber_new(h, &s)), kOk);
  std::thread receiver([&] {
    SorvikStateSyncEvent* e = reinterpret_cast<SorvikStateSyncEvent*>(1);
    EXPECT_EQ(take(sorvik_runtime_subscriber_recv(s, &e)), kOk);
    EXPECT_EQ(e, nullptr);
  });
  std::this_thread::sleep_for(10ms);  // lets the receiver block; the test holds either way
  h.free();
  receiver.join();
  sorvik_runtime_subscriber_free(s);
}

// The smallest schema the table root is used with here: a version, a type name, a table without
// entries and a migration that always succeeds.
struct EmptySchema {
  static constexpr std::uint32_t kSchemaVersion = 1;
  static constexpr std::string_view kTypeName = "test::EmptyRoot";
  // The table is a function-local static, so the returned reference stays valid after the call.
  static const std::vector<ffi::table_root::Entry>& entries() {
    static const std::vector<ffi::table_root::Entry> none;
    return none;
  }
  static std::expected<void, migration::Error> migrate(store::StateStore&, std::uint32_t) { return {}; }
};

TEST(PropertyIter, AnEmptyStoreEndsAtOnce) {
  // The root is built directly over an empty in-memory store. The test relies on this adding no
  // records, not even the version record that the iterator over the filled root meets.
  auto root = ffi::table_root::TableRoot<EmptySchema>(store::StateStore::in_memory());
  Handle h(ffi::runtime::into_handle(std::move(root)));
  sorvik_runtime_iter* it = nullptr;
  ASSERT_EQ(take(sorvik_runtime_iter_new(h, &it)), kOk);
  SorvikStateSyncEvent* e = reinterpret_cast<SorvikStateSyncEvent*>(1);
  EXPECT_EQ(take(sorvik_runtime_iter_next(it, &e)), kOk);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(take(sorvik_runtime_iter_free(it)), kOk);
}

// The iterator walks the entries that existed when it was created, so neither the new value nor
// the new key written afterwards may affect it. A key outside the schema makes only its own step
// fail, and the walk goes on after it.
TEST(PropertyIter, ASnapshotWhoseUnknownKeysFailOnlyTheirOwnStep) {
  Handle h;
  sorvik_runtime_iter* it = nullptr;
  ASSERT_EQ(take(sorvik_runtime_iter_new(h, &it)), kOk);
  EXPECT_EQ(take(sorvik_runtime_set_u32(h, "video.fps_limit", 1)), kOk);
  ASSERT_TRUE(h.store().set_raw_value_for_key("later", "1", P).has_value());
  int known = 0, unknown = 0;
  bool temporary_last = false;
  while (true) {
    SorvikStateSyncEvent* e = nullptr;
    auto r = take(sorvik_runtime_iter_next(it, &e));
    // The end is a success with a null event. An unknown key also leaves the event null but
    // returns an error, so the code and the pointer have to be read together.
    if (r == kOk && !e) break;
    if (r == kOk) {
      ++known;
      // Overwritten at each known entry, so after the loop it tells whether the last one was the
      // temporary key.
      temporary_last = std::string(e->keypath) == "connectivity.connected";
      EXPECT_NE(std::string(e->keypath), "later");
      sorvik_runtime_event_free(e);
    } else {
      EXPECT_EQ(r, invalid("given keypath is invalid"));  // "__version__" and the "__def__" records
      EXPECT_EQ(e, nullptr);
      ++unknown;
    }
  }
  // Nine are the eight keypaths listed in the schema type test and the temporary connectivity
  // flag. Had the key added after the start been visited, the unknown count would be 10 instead of
  // 9.
  EXPECT_EQ(known, 9);
  EXPECT_EQ(unknown, 1 + 8);
  EXPECT_TRUE(temporary_last) << "persistent entries first";
  SorvikStateSyncEvent* e = nullptr;
  EXPECT_EQ(take(sorvik_runtime_iter_next(it, &e)), kOk) << "the end stays the end";
  EXPECT_EQ(e, nullptr);
  // The runtime goes first on purpose: an iterator must still be releasable after its runtime has
  // been freed.
  h.free();
  sorvik_runtime_iter_free(it);
}

}  // namespace
}  // namespace sorvik_runtime_core

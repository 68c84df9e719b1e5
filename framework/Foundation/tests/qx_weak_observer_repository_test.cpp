// The weak-observer repository: one entry per address, gone observers logged on every listing until
// removed, and a new object at a gone one's address taking its entry over.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/Foundation/qx_weak_observer_repository.h"
#include "framework/Foundation/tests/log_recorder.h"

namespace framework::foundation {
namespace weak_observer_test {

using testing::LogRecorder;

struct Listener {
  int id = 0;
};

// Two objects made one after the other in the same storage share one address.
struct Slot {
  // A plain byte array has an alignment of 1, so the stricter alignment is needed before a
  // Listener can be constructed in it.
  alignas(Listener) unsigned char bytes[sizeof(Listener)];
  // The deleter runs the destructor alone, because the storage belongs to the Slot. The earlier
  // object must be gone before the next call, and the Slot must outlive the returned pointer.
  std::shared_ptr<Listener> make(int id) {
    auto* object = new (bytes) Listener{id};
    return std::shared_ptr<Listener>(object, [](Listener* l) { l->~Listener(); });
  }
};

std::vector<int> ids(const std::vector<std::shared_ptr<Listener>>& listeners) {
  std::vector<int> out;
  for (const auto& l : listeners) out.push_back(l->id);
  return out;
}

// The address identifies an observer, not the description: adding it again as "second" leaves one
// entry and one log line. One removal is therefore enough, and a further removal does nothing.
TEST(WeakObserverRepository, AddingTwiceKeepsOneEntry) {
  LogRecorder log;
  QXWeakObserverRepository<Listener> repository(log.sink());
  auto one = std::make_shared<Listener>(Listener{1});
  repository.addObserver(one, "first");
  repository.addObserver(one, "second");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"nothing to do, the observer was already added"});
  EXPECT_EQ(ids(repository.allObservers()), std::vector<int>{1});
  EXPECT_TRUE(repository.containsObserver(one.get()));
  repository.removeObserver(one.get());
  EXPECT_FALSE(repository.containsObserver(one.get()));
  repository.removeObserver(one.get());  // nothing to remove
  EXPECT_TRUE(repository.allObservers().empty());
}

TEST(WeakObserverRepository, AGoneObserverIsLoggedOnEveryListingUntilRemoved) {
  LogRecorder log;
  QXWeakObserverRepository<Listener> repository(log.sink());
  auto kept = std::make_shared<Listener>(Listener{1});
  auto gone = std::make_shared<Listener>(Listener{2});
  // Kept before the reset, because the address is what finds the entry once the object is gone.
  const void* address = gone.get();
  repository.addObserver(kept, "kept");
  repository.addObserver(gone, "the gone one");
  // Drops the last owning reference; the repository's weak one does not keep the object alive.
  gone.reset();
  const std::string line = "observer(framework::foundation::weak_observer_test::Listener:" + addressText(address) +
                           ") was dealloc-ed for the gone one";
  // Listing skips the gone observer but leaves its entry in place, so the line count rises by one
  // per call: 1, 2, 3.
  for (int call = 1; call <= 3; ++call) {
    EXPECT_EQ(ids(repository.allObservers()), std::vector<int>{1}) << call;
    EXPECT_EQ(log.count(line), static_cast<std::size_t>(call)) << call;
  }
  // The cast pointer serves as a lookup key and must not be dereferenced, as its object no longer
  // exists.
  EXPECT_TRUE(repository.containsObserver(static_cast<const Listener*>(address)));
  repository.removeObserver(static_cast<const Listener*>(address));
  repository.allObservers();
  // The fourth listing adds no line once the entry is removed, so the count stays at 3.
  EXPECT_EQ(log.count(line), 3u);
}

TEST(WeakObserverRepository, ANewObjectAtAGoneOnesAddressTakesItsEntry) {
  LogRecorder log;
  QXWeakObserverRepository<Listener> repository(log.sink());
  // Declared before the pointers into it, so it is destroyed after them and the deleter still
  // finds valid storage.
  Slot slot;
  auto first = slot.make(1);
  repository.addObserver(first, "first");
  first.reset();
  auto second = slot.make(2);
  repository.addObserver(second, "second");
  // An equal address alone does not make a duplicate: the earlier observer has expired, so the
  // second is accepted and no line is logged.
  EXPECT_EQ(log.count("nothing to do, the observer was already added"), 0u);
  EXPECT_EQ(ids(repository.allObservers()), std::vector<int>{2});
  // A dead entry left beside the new one would have logged a line in the listing just above.
  EXPECT_TRUE(log.lines().empty()) << "the dead entry is gone";
  // The live one at that address is still refused a second entry.
  repository.addObserver(second, "again");
  EXPECT_EQ(log.count("nothing to do, the observer was already added"), 1u);
}

// The type name and address are stored as text when the wrapper is made, so a log line can still
// name the object after its death, when valid() has turned false.
TEST(WeakObserverWrapper, IdentityIsFixedAtCreation) {
  auto object = std::make_shared<Listener>();
  const auto wrapper = QXWeakObserverWrapper::wrapperWithObject(object);
  EXPECT_EQ(wrapper.identityString(), "framework::foundation::weak_observer_test::Listener:" + addressText(object.get()));
  EXPECT_TRUE(wrapper.valid());
  EXPECT_EQ(wrapper.pointer(), object.get());
  object.reset();
  EXPECT_FALSE(wrapper.valid());
  EXPECT_NE(wrapper.identityString().find("Listener:0x"), std::string::npos);
}

}  // namespace weak_observer_test
}  // namespace framework::foundation

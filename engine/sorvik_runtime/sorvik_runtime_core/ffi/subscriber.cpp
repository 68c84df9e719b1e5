// Subscribers, filtered observers and multi-subscribers for C callers. Receives block the calling
// thread; each handle is used by one thread at a time.
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>

#include "sorvik/runtime.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/event.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/handles.h"
#include "sorvik_utils/channel.h"

namespace {

constexpr std::string_view kSubscriberTarget = "sorvik_runtime_core::ffi::subscriber";
namespace channel = sorvik_utils::channel;
using sorvik_ffi_core::catch_at_boundary;
using sorvik_ffi_core::success;
using sorvik_ffi_core::args::first_null;
using sorvik_runtime_core::ffi::handles::RuntimeLink;
using sorvik_runtime_core::observe::Observer;
using sorvik_runtime_core::observe::SharedEvent;

// Beyond this a timeout is as good as none (and would overflow the clock).
constexpr std::uint64_t kUnlimitedMs = 100ull * 365 * 24 * 3600 * 1000;

// Turns a relative timeout into a fixed instant, so that repeated waits share one limit. An empty
// result means waiting without limit; it applies from 3,153,600,000,000 ms upwards, and anything
// below that fits the signed cast.
std::optional<channel::Instant> deadline_after(std::uint64_t timeout_ms) {
  if (timeout_ms >= kUnlimitedMs) return std::nullopt;
  return channel::Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
}

// The next event of `observer`, or none when its queue is closed, its runtime is gone, or the
// deadline passed. With a deadline already reached, only an event that is queued now is taken.
std::optional<SharedEvent> wait_event(const Observer& observer, const RuntimeLink& link,
                                      std::optional<channel::Instant> deadline) {
  // Stays empty when the observer's queue is closed or the lifeline ends the wait, so the caller
  // sees both as no event.
  std::optional<SharedEvent> received;
  channel::Select sel;
  sel.recv(observer.receiver(), [&](std::expected<SharedEvent, channel::RecvError> m) {
    if (m) received = std::move(*m);
  });
  // The handler has nothing to do: the lifeline becoming ready is enough to end the wait. Without
  // it, a receive could go on blocking after its runtime was freed while the store lives on.
  sel.recv(link.lifeline, [](std::expected<std::uint8_t, channel::RecvError>) {});
  if (!deadline) {
    sel.wait();
  } else if (!sel.wait_deadline(*deadline)) {
    return std::nullopt;
  }
  return received;
}

SorvikResult no_event(SorvikStateSyncEvent** out) {
  *out = nullptr;
  return success();
}

// A subscriber whose runtime is gone lets go of its registration, so that a store kept alive by
// others never waits on its full queue, and reports no event from then on.
template <typename Handle>
bool runtime_gone(Handle* handle) {
  // An expired link never becomes valid again, so once the observer is reset each later call
  // returns true here. The receive functions rely on this: they check it before they dereference
  // the optional observer.
  if (!handle->link.runtime.expired()) return false;
  handle->observer.reset();
  return true;
}

// A null record with success covers a timeout, a closed queue and a runtime that is gone; the
// caller can't tell them apart from the result.
SorvikResult receive(sorvik_runtime_subscriber* subscriber, std::optional<channel::Instant> deadline,
                     SorvikStateSyncEvent** out) {
  if (runtime_gone(subscriber)) return no_event(out);
  auto event = wait_event(*subscriber->observer, subscriber->link, deadline);
  // Checked again because the runtime may have gone during the wait. It stands before the test of
  // the event so that the observer is released even when nothing arrived. If the runtime goes
  // after this line, deliver notices it and also ends with a null record.
  if (runtime_gone(subscriber) || !event) return no_event(out);
  return sorvik_runtime_core::ffi::event::deliver((*event)->keypath, subscriber->link, kSubscriberTarget, out);
}

SorvikResult receive_filtered(sorvik_runtime_filtered_observer* filtered, std::optional<channel::Instant> deadline,
                              SorvikStateSyncEvent** out) {
  // Events the filter rejects are consumed and the wait starts over with the same deadline. With a
  // timeout of 500 ms and a rejected event after 300 ms, about 200 ms are left.
  while (true) {
    if (runtime_gone(filtered)) return no_event(out);
    // wait_event still takes a queued event after the deadline, so without this check a steady run
    // of rejected events could hold the caller past its timeout.
    if (deadline && channel::Clock::now() >= *deadline) return no_event(out);
    auto event = wait_event(filtered->observer->observer(), filtered->link, deadline);
    if (runtime_gone(filtered) || !event) return no_event(out);
    if (filtered->observer->accepts(**event)) {
      return sorvik_runtime_core::ffi::event::deliver((*event)->keypath, filtered->link, kSubscriberTarget, out);
    }
  }
}

}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_runtime_subscriber_new(sorvik_runtime_handle* runtime, sorvik_runtime_subscriber** out) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    if (auto bad = first_null({{runtime, "runtime"}, {out, "out"}})) return *bad;
    sorvik_runtime_subscriber* subscriber = nullptr;
    SorvikResult made = runtime->runtime->get_subscriber(&subscriber);
    if (made.code != SorvikResultSuccess) return made;
    // Has to happen before the subscriber is handed out: with an empty link the first receive
    // would take the runtime for gone and drop the observer.
    subscriber->link = RuntimeLink::to(runtime->runtime);
    *out = subscriber;
    return success();
  });
}

// Works like sorvik_runtime_subscriber_new, but the resulting observer reports only events that
// its filter for the given origin accepts.
SORVIK_EXPORT SorvikResult sorvik_runtime_synced_subscriber_new(sorvik_runtime_handle* runtime, uint32_t origin,
                                                                sorvik_runtime_filtered_observer** out) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    if (auto bad = first_null({{runtime, "runtime"}, {out, "out"}})) return *bad;
    sorvik_runtime_filtered_observer* observer = nullptr;
    SorvikResult made = runtime->runtime->get_synced_subscriber(origin, &observer);
    if (made.code != SorvikResultSuccess) return made;
    observer->link = RuntimeLink::to(runtime->runtime);
    *out = observer;
    return success();
  });
}

// Blocks without a deadline until an event arrives, the queue closes or the runtime goes.
SORVIK_EXPORT SorvikResult sorvik_runtime_subscriber_recv(sorvik_runtime_subscriber* subscriber,
                                                          SorvikStateSyncEvent** out) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    if (auto bad = first_null({{subscriber, "subscriber"}, {out, "out"}})) return *bad;
    return receive(subscriber, std::nullopt, out);
  });
}

SORVIK_EXPORT SorvikResult sorvik_runtime_subscriber_recv_timeout(sorvik_runtime_subscriber* subscriber,
                                                                  uint64_t timeout_ms, SorvikStateSyncEvent** out) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    if (auto bad = first_null({{subscriber, "subscriber"}, {out, "out"}})) return *bad;
    return receive(subscriber, deadline_after(timeout_ms), out);
  });
}

// Without a deadline, rejected events never end the call; it returns on an accepted event, a
// closed queue or a runtime that is gone.
SORVIK_EXPORT SorvikResult sorvik_runtime_filtered_observer_recv(sorvik_runtime_filtered_observer* observer,
                                                                 SorvikStateSyncEvent** out) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    if (auto bad = first_null({{observer, "observer"}, {out, "out"}})) return *bad;
    return receive_filtered(observer, std::nullopt, out);
  });
}

SORVIK_EXPORT SorvikResult sorvik_runtime_filtered_observer_recv_timeout(sorvik_runtime_filtered_observer* observer,
                                                                         uint64_t timeout_ms,
                                                                         SorvikStateSyncEvent** out) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    if (auto bad = first_null({{observer, "observer"}, {out, "out"}})) return *bad;
    return receive_filtered(observer, deadline_after(timeout_ms), out);
  });
}

// A null subscriber is accepted here, unlike in the receive functions. Deleting it also destroys
// its observer, if it still has one.
SORVIK_EXPORT SorvikResult sorvik_runtime_subscriber_free(sorvik_runtime_subscriber* subscriber) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    delete subscriber;
    return success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_runtime_filtered_observer_free(sorvik_runtime_filtered_observer* observer) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    delete observer;
    return success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_statesync_multi_subscriber_new(sorvik_statesync_multi_subscriber** out) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    if (auto bad = first_null({{out, "out"}})) return *bad;
    *out = new sorvik_statesync_multi_subscriber{};
    return success();
  });
}

// The id is the position in sources. Sources are only appended, and closed ones stay in place, so
// an id remains valid for the life of the multi-subscriber. No runtime link is kept: a source ends
// when its queue closes, not when the handle it was added from is freed.
SORVIK_EXPORT SorvikResult sorvik_statesync_multi_subscriber_add(sorvik_statesync_multi_subscriber* subscriber,
                                                                 sorvik_runtime_handle* state, uint64_t* id_out) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    if (auto bad = first_null({{subscriber, "subscriber"}, {state, "state"}, {id_out, "id_out"}})) return *bad;
    subscriber->sources.push_back({state->runtime->observe(), false});
    *id_out = subscriber->sources.size() - 1;
    return success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_statesync_multi_subscriber_recv(sorvik_statesync_multi_subscriber* subscriber,
                                                                  SorvikStateSyncEventWithSource** out) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    if (auto bad = first_null({{subscriber, "subscriber"}, {out, "out"}})) return *bad;
    // With nothing registered no event could ever end the wait, so this is an error and not a
    // blocking call.
    if (subscriber->sources.empty()) {
      return sorvik_ffi_core::make_result(SorvikResultCorePanicError,
                                          "the multi-subscriber has no sources to wait on");
    }
    std::optional<SharedEvent> received;
    // Maps the position of a registered receive to its source, since closed sources are skipped.
    // With sources 0, 1 and 2 and source 1 closed it holds 0 and 2, so position 1 stands for
    // source 2.
    std::vector<std::size_t> indices;
    channel::Select sel;
    for (std::size_t i = 0; i < subscriber->sources.size(); ++i) {
      if (subscriber->sources[i].closed) continue;
      indices.push_back(i);
      sel.recv(subscriber->sources[i].observer.receiver(), [&](std::expected<SharedEvent, channel::RecvError> m) {
        if (m) received = std::move(*m);
      });
    }
    // Every store behind it is gone: a polling caller must hear that, not "no event" at once.
    if (indices.empty()) {
      return sorvik_ffi_core::make_result(SorvikResultEmptyChannel, "every source of the multi-subscriber is closed");
    }
    const std::size_t source = indices[sel.wait()];
    // No message means that this source's queue has closed. Each closing is reported once, as
    // success with a null record; with two sources that both close, two calls give null and the
    // third gives SorvikResultEmptyChannel.
    if (!received) {
      subscriber->sources[source].closed = true;
      *out = nullptr;
      return success();
    }
    auto keypath = sorvik_ffi_core::OwnedCString::try_from((*received)->keypath);
    if (!keypath) return keypath.error();
    auto* record =
        static_cast<SorvikStateSyncEventWithSource*>(std::malloc(sizeof(SorvikStateSyncEventWithSource)));
    // The copied keypath is still owned by its wrapper here, so the exception doesn't leak it;
    // release hands it to the record only once the record exists.
    if (record == nullptr) throw std::bad_alloc();
    // The same number that the add function wrote to id_out, which lets the caller match the event
    // to its runtime. No type is looked up for this kind of record.
    record->source = source;
    record->keypath = keypath->release();
    *out = record;
    return success();
  });
}

// Destroys the observers of all its sources with it; the runtimes they came from are not affected.
// Null is accepted.
SORVIK_EXPORT SorvikResult sorvik_statesync_multi_subscriber_free(sorvik_statesync_multi_subscriber* subscriber) {
  return catch_at_boundary(kSubscriberTarget, [&] {
    delete subscriber;
    return success();
  });
}

}  // extern "C"

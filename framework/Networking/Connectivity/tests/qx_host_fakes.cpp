/*
 * Fakes the engine's server manager behind the same table of functions that the host code calls.
 * The table's lambdas work on the one live ScriptedManager, which they reach through a file-level
 * pointer. Tests queue events, failures and input records; the receive functions hand them out in
 * order and block while there are none. Calls are recorded as text under the manager's lock, and
 * one condition variable wakes both the polling side and the tests that wait for a call or for
 * idleness. Handles are real heap objects, so a memory checker can see a wrong release.
 */
#include "qx_host_fakes.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qx_host_fakes {
namespace {

using connectivity_fakes::FakeEngine;

// Set by the constructor and cleared by the destructor. Table functions dereference it without a
// check, so a ScriptedManager must outlive the calls, and two must not exist at once.
ScriptedManager* scripted = nullptr;

struct FakeManager {
  int alive = 1;
};
// Also serves as the object behind the global state handle, which get_global_state creates and
// runtime_free deletes.
struct FakeAppInfo {
  int alive = 1;
};
struct FakeQrInfo {
  std::string text;
  std::vector<std::uint8_t> modules;
};

}  // namespace

// Lies outside the unnamed namespace because FakeClient, which the tests hold, points to it. Its
// own lock keeps a blocked input reader from holding up the event script.
struct FakeInputReceiver {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> records;
  bool ended = false;
};

namespace {

// The session channel set's connection data also carries its input queue.
struct FakeConnData {
  // Has to stay the first member: the engine interface passes a pointer to this record, and
  // conn_data_free and get_input_receiver cast it back to FakeConnData.
  sorvik_conn_data_t record{};
  // Shared with the input handles, so a reader still blocked on the queue keeps it alive after the
  // connection data has been freed.
  std::shared_ptr<FakeInputReceiver> input = std::make_shared<FakeInputReceiver>();
  std::string name;
};
struct FakeInputHandle {
  std::shared_ptr<FakeInputReceiver> input;
};

// Allocated with malloc because the text crosses a C interface. The caller owns the copy, and each
// call makes a new one.
char* copy_text(const char* text) {
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

// Scripted failures carry a message, while the -1 given for a null manager has none, so callers
// meet both kinds.
SorvikResult fail(std::int32_t code) { return SorvikResult{code, copy_text("scripted failure")}; }

sorvik_server_manager_t* as_manager(FakeManager* m) { return reinterpret_cast<sorvik_server_manager_t*>(m); }
FakeManager* of_manager(sorvik_server_manager_t* m) { return reinterpret_cast<FakeManager*>(m); }

// A null manager answers -1, as the exports do; a used one is read so that ASan sees a freed one.
bool check_manager(sorvik_server_manager_t* m) { return m && of_manager(m)->alive == 1; }

// Makes a named engine handle. Receivers are also remembered, so that endReceivers() can end them
// later; senders and quality locks are not.
template <typename T>
T* session_handle(const std::string& name, bool receiver) {
  auto* handle = scripted->engine.make<T>(name);
  if (receiver) {
    std::scoped_lock guard(scripted->lock);
    scripted->receivers.push_back(handle);
    scripted->receiverNames.push_back(name);
  }
  return handle;
}

// Each payload is released the way its type was allocated. Takes the manager's lock through
// record(), so it must not be called with that lock held. Null is accepted because queued failures
// have no event.
void free_event(sorvik_server_manager_event_t* event) {
  if (!event) return;
  scripted->record("free event " + std::to_string(event->type));
  switch (event->type) {
    case SorvikServerManagerEventTypeQrCodeGenerated: delete static_cast<FakeQrInfo*>(event->payload); break;
    case SorvikServerManagerEventTypePairRequest:
    case SorvikServerManagerEventTypeServicesStarted: std::free(event->payload); break;
    case SorvikServerManagerEventTypeIncompatibleNetProtocol:
    case SorvikServerManagerEventTypeIncompatibleApplication: {
      auto* peer = static_cast<sorvik_server_manager_incompatible_peer_t*>(event->payload);
      // Deleting a null peer is harmless, but reading its two strings is not, hence the check.
      if (peer) {
        std::free(peer->host_name);
        std::free(peer->app_identity);
      }
      delete peer;
      break;
    }
    case SorvikServerManagerEventTypeQualityUpdate: delete static_cast<sorvik_network_quality_t*>(event->payload); break;
    case SorvikServerManagerEventTypeConnectionTypeChanged:
      // The lock is an engine handle, so it goes back through the engine's own function instead of
      // being deleted here.
      scripted->engine.functions().network_quality_lock_free(static_cast<sorvik_network_quality_lock_t*>(event->payload));
      break;
    default: break;  // ClientConnected's record is the caller's
  }
  delete event;
}

}  // namespace

ScriptedManager::ScriptedManager(FakeEngine& e) : engine(e) { scripted = this; }

ScriptedManager::~ScriptedManager() {
  // Frees the events nobody received. free_event records through the global pointer, so that is
  // cleared only after this loop.
  for (auto& [code, event] : script) free_event(event);
  scripted = nullptr;
}

// Forgets the recorded calls only; the script, the receivers and the counters stay as they are.
void ScriptedManager::clear() {
  std::scoped_lock guard(lock);
  calls_.clear();
}

void ScriptedManager::record(std::string call) {
  std::scoped_lock guard(lock);
  calls_.push_back(std::move(call));
  changed.notify_all();
}

std::vector<std::string> ScriptedManager::calls() const {
  std::scoped_lock guard(lock);
  return calls_;
}

std::size_t ScriptedManager::count(const std::string& call) const {
  std::scoped_lock guard(lock);
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

// A call recorded earlier satisfies the wait at once, so it cannot be missed; to wait for a
// repeat, call clear() first. Gives up with false after two seconds.
bool ScriptedManager::waitFor(const std::string& call) const {
  std::unique_lock guard(lock);
  return changed.wait_for(guard, std::chrono::seconds(2),
                          [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
}

void ScriptedManager::event(std::uint32_t type, void* payload) {
  std::scoped_lock guard(lock);
  script.emplace_back(0, new sorvik_server_manager_event_t{type, payload});
  // Polls from before this event must not count as idle, or waitIdle() could return while the
  // event is still being handled.
  idlePolls = 0;
  changed.notify_all();
}

// The code has to differ from 0, as that is how recv_event_timeout tells a failure from an event;
// with 0 it would deliver a null event as a success.
void ScriptedManager::failure(std::int32_t code) {
  std::scoped_lock guard(lock);
  script.emplace_back(code, nullptr);
  idlePolls = 0;
  changed.notify_all();
}

// Queues a connected client. The names build on a counter: the first is "client 1", its channel
// set "client 1 channels", and a sender taken from that "client 1 channels stream sender". The
// lock is held only for the counter, as event() takes it again.
FakeClient ScriptedManager::connect(std::uint32_t connectionType) {
  auto* data = new FakeConnData;
  {
    std::scoped_lock guard(lock);
    data->name = "client " + std::to_string(++clients);
  }
  data->record.session_channels = engine.make<sorvik_session_channels_t>(data->name + " channels");
  {
    std::scoped_lock guard(engine.lock);
    // Set before the event is queued, since the receiving thread may read the quality as soon as
    // it gets the event.
    engine.quality = sorvik_network_quality_t{1, 1, 1, 1, 1, connectionType};
  }
  event(SorvikServerManagerEventTypeClientConnected, &data->record);
  return FakeClient{&data->record, data->input.get()};
}

void ScriptedManager::input(const FakeClient& client, std::vector<std::uint8_t> record) {
  std::scoped_lock guard(client.input->lock);
  client.input->records.push_back(std::move(record));
  client.input->changed.notify_all();
}

// Records queued before the end are still handed out; only then does the reader get the failure.
void ScriptedManager::endInput(const FakeClient& client) {
  std::scoped_lock guard(client.input->lock);
  client.input->ended = true;
  client.input->changed.notify_all();
}

void ScriptedManager::endReceivers() {
  std::vector<void*> all;
  {
    std::scoped_lock guard(lock);
    // Takes the list out under the lock and ends the receivers without it, so a thread woken by
    // this can use the manager. A second call ends only receivers taken since.
    all.swap(receivers);
  }
  for (void* receiver : all) engine.end(receiver);
}

bool ScriptedManager::waitIdle() {
  std::unique_lock guard(lock);
  // An empty script is not enough, since the last event may still be in its handler. A poll that
  // finds the script empty counts once when it begins to wait and once when it times out, so two
  // means that a whole poll has passed after the handler returned.
  return changed.wait_for(guard, std::chrono::seconds(2), [&] { return script.empty() && idlePolls >= 2; });
}

framework::networking::connectivity::QXServerManagerFunctions ScriptedManager::functions() const {
  framework::networking::connectivity::QXServerManagerFunctions f;
  f.session = engine.functions();
  f.app_info = [](platform::foundation::QXError*) { return reinterpret_cast<sorvik_appinfo_t*>(new FakeAppInfo); };
  f.app_info_free = [](sorvik_appinfo_t* info) {
    scripted->record("free appinfo");
    delete reinterpret_cast<FakeAppInfo*>(info);
  };
  f.manager_new = [](sorvik_server_manager_t** out, sorvik_appinfo_t* info) {
    // The app info is consumed whether or not the manager is created, so the caller must not free
    // it afterwards.
    delete reinterpret_cast<FakeAppInfo*>(info);
    if (scripted->newCode != 0) return fail(scripted->newCode);
    *out = as_manager(new FakeManager);
    return SorvikResult{0, nullptr};
  };
  f.start = [](sorvik_server_manager_t* m) {
    if (!check_manager(m)) return SorvikResult{-1, nullptr};
    scripted->record("start");
    return scripted->startCode ? fail(scripted->startCode) : SorvikResult{0, nullptr};
  };
  // Stopping also frees the manager. The pointer is dead after this, and no other function may be
  // given it.
  f.stop = [](sorvik_server_manager_t* m) {
    if (!check_manager(m)) return SorvikResult{-1, nullptr};
    scripted->record("stop");
    delete of_manager(m);
    return SorvikResult{0, nullptr};
  };
  f.recv_event_timeout = [](sorvik_server_manager_t* m, sorvik_server_manager_event_t** out, std::uint64_t timeout_ms) {
    if (!check_manager(m)) return SorvikResult{-1, nullptr};
    std::unique_lock guard(scripted->lock);
    // As the engine's channel: the wait ends at the first queued answer or after the timeout.
    if (scripted->script.empty()) {
      ++scripted->idlePolls;
      scripted->changed.notify_all();
      if (!scripted->changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                      [] { return !scripted->script.empty(); })) {
        ++scripted->idlePolls;
        scripted->changed.notify_all();
        // A timeout has its own code and no message, which sets it apart from a scripted failure.
        return SorvikResult{SorvikResultEmptyChannel, nullptr};
      }
    }
    // Each entry is taken out under the lock and delivered once. An event then belongs to the
    // caller, who gives it back through event_free.
    auto [code, event] = scripted->script.front();
    scripted->script.pop_front();
    if (code != 0) return fail(code);
    *out = event;
    return SorvikResult{0, nullptr};
  };
  f.event_free = &free_event;
  // The result points into the event's payload, so it is valid only until the event is freed.
  f.event_get_quality = [](const sorvik_server_manager_event_t* e, sorvik_network_quality_t** out) {
    if (scripted->qualityCode) return fail(scripted->qualityCode);
    *out = static_cast<sorvik_network_quality_t*>(e->payload);
    return SorvikResult{0, nullptr};
  };
  f.qrinfo_get_string = [](const sorvik_server_manager_qrinfo_t* q, char** out) {
    // This failure comes without a message, unlike that of qrinfo_get_code.
    if (scripted->qrTextCode) return SorvikResult{scripted->qrTextCode, nullptr};
    *out = copy_text(reinterpret_cast<const FakeQrInfo*>(q)->text.c_str());
    return SorvikResult{0, nullptr};
  };
  // Hands out the payload's own storage, valid until the event is freed, whereas the text above is
  // a copy that the caller owns.
  f.qrinfo_get_code = [](const sorvik_server_manager_qrinfo_t* q, const std::uint8_t** data, std::size_t* length) {
    if (scripted->qrCodeCode) return fail(scripted->qrCodeCode);
    const auto& modules = reinterpret_cast<const FakeQrInfo*>(q)->modules;
    *data = modules.data();
    *length = modules.size();
    return SorvikResult{0, nullptr};
  };
  f.approve_pairing = [](sorvik_server_manager_t* m, bool approved) {
    if (!check_manager(m)) return SorvikResult{-1, nullptr};
    scripted->record(std::string("approve ") + (approved ? "1" : "0"));
    return SorvikResult{0, nullptr};
  };
  f.set_connectivity_enabled = [](sorvik_server_manager_t* m, bool enabled) {
    if (!check_manager(m)) return SorvikResult{-1, nullptr};
    scripted->record(std::string("connectivity ") + (enabled ? "1" : "0"));
    return SorvikResult{0, nullptr};
  };
  f.update_metered_throughput = [](sorvik_server_manager_t* m, std::uint32_t value) {
    if (!check_manager(m)) return SorvikResult{-1, nullptr};
    scripted->record("metered " + std::to_string(value));
    return SorvikResult{0, nullptr};
  };
  f.get_global_state = [](sorvik_server_manager_t* m, sorvik_runtime_handle** out) {
    if (!check_manager(m)) return SorvikResult{-1, nullptr};
    // One code makes all five state and peer functions fail: this one, the reset, the rebuild and
    // both peer JSON calls.
    if (scripted->peerCode) return fail(scripted->peerCode);
    *out = reinterpret_cast<sorvik_runtime_handle*>(new FakeAppInfo);
    return SorvikResult{0, nullptr};
  };
  f.statesync_reset = [](sorvik_runtime_handle* state, std::uint8_t flag) {
    if (!state) return SorvikResult{-1, nullptr};
    // Recorded before the result is chosen, so a failed reset shows among the calls too.
    scripted->record("reset " + std::to_string(flag));
    return scripted->peerCode ? fail(scripted->peerCode) : SorvikResult{0, nullptr};
  };
  f.runtime_free = [](sorvik_runtime_handle* state) {
    scripted->record("free state");
    delete reinterpret_cast<FakeAppInfo*>(state);
    return SorvikResult{0, nullptr};
  };
  f.global_state_rebuild = [](const sorvik_appinfo_t*, std::uint32_t origin) {
    scripted->record("rebuild " + std::to_string(origin));
    return scripted->peerCode ? fail(scripted->peerCode) : SorvikResult{0, nullptr};
  };
  f.get_our_peer_json = [](sorvik_server_manager_t* m, char** out) {
    if (!check_manager(m)) return SorvikResult{-1, nullptr};
    if (scripted->peerCode) return fail(scripted->peerCode);
    *out = copy_text("{\"peer\":1}");
    return SorvikResult{0, nullptr};
  };
  f.approve_peer_json = [](sorvik_server_manager_t* m, const char* json) {
    if (!check_manager(m)) return SorvikResult{-1, nullptr};
    scripted->record(std::string("approve peer ") + json);
    return scripted->peerCode ? fail(scripted->peerCode) : SorvikResult{0, nullptr};
  };
  // Frees the connection data with its channel set. Senders and receivers taken from the set are
  // separate handles and stay with their holders. Reading the set's name first lets a memory
  // checker report a set already freed.
  f.conn_data_free = [](sorvik_conn_data_t* record) {
    auto* data = reinterpret_cast<FakeConnData*>(record);
    scripted->record("free " + data->name);
    (void)FakeEngine::of(data->record.session_channels).name.size();
    delete reinterpret_cast<connectivity_fakes::Handle*>(data->record.session_channels);
    delete data;
    return SorvikResult{0, nullptr};
  };
  f.get_input_receiver = [](const sorvik_conn_data_t* record, sorvik_conn_data_ffi_input_receiver_t** out) {
    if (scripted->inputReceiverFails) return fail(-1000);
    // Counted only once a handle is really given out, so that it can be compared with the number
    // freed.
    ++scripted->inputsTaken;
    const auto* data = reinterpret_cast<const FakeConnData*>(record);
    *out = reinterpret_cast<sorvik_conn_data_ffi_input_receiver_t*>(new FakeInputHandle{data->input});
    return SorvikResult{0, nullptr};
  };
  f.input_receiver_recv = [](const sorvik_conn_data_ffi_input_receiver_t* r, std::uint8_t* event) {
    auto& input = *reinterpret_cast<const FakeInputHandle*>(r)->input;
    std::unique_lock guard(input.lock);
    // Waits without a timeout: only a queued record or endInput() wakes it, so a test has to end
    // the input before it joins the reading thread.
    input.changed.wait(guard, [&] { return input.ended || !input.records.empty(); });
    if (input.records.empty()) return SorvikResult{-1000, copy_text("session ended")};
    // Copies the whole record and passes no length, so the caller's buffer must hold the longest
    // record a test queues.
    std::copy(input.records.front().begin(), input.records.front().end(), event);
    input.records.pop_front();
    return SorvikResult{0, nullptr};
  };
  f.input_receiver_free = [](sorvik_conn_data_ffi_input_receiver_t* r) {
    scripted->record("free input receiver");
    ++scripted->inputsFreed;
    delete reinterpret_cast<FakeInputHandle*>(r);
    return SorvikResult{0, nullptr};
  };
  f.get_network_quality_lock = [](const sorvik_conn_data_t* record, sorvik_network_quality_lock_t** out) {
    (void)FakeEngine::of(record->session_channels).name.size();
    *out = session_handle<sorvik_network_quality_lock_t>("quality", false);
    return SorvikResult{0, nullptr};
  };
  // The clone is a new handle with its own release, and its name tells it apart: "quality" becomes
  // "quality clone".
  f.network_quality_lock_clone = [](const sorvik_network_quality_lock_t* lock, sorvik_network_quality_lock_t** out) {
    *out = session_handle<sorvik_network_quality_lock_t>(FakeEngine::of(lock).name + " clone", false);
    return SorvikResult{0, nullptr};
  };
  f.get_stream_sender = [](const sorvik_session_channels_t* set, sorvik_session_stream_sender_t** out) {
    *out = session_handle<sorvik_session_stream_sender_t>(FakeEngine::of(set).name + " stream sender", false);
    return SorvikResult{0, nullptr};
  };
  f.get_dgram_sender = [](const sorvik_session_channels_t* set, sorvik_session_dgram_sender_t** out) {
    *out = session_handle<sorvik_session_dgram_sender_t>(FakeEngine::of(set).name + " dgram sender", false);
    return SorvikResult{0, nullptr};
  };
  // The three receivers are registered for endReceivers(), as the threads reading from them need
  // something to end their wait.
  f.get_stream_receiver = [](const sorvik_session_channels_t* set, sorvik_session_stream_receiver_t** out) {
    *out = session_handle<sorvik_session_stream_receiver_t>(FakeEngine::of(set).name + " stream receiver", true);
    return SorvikResult{0, nullptr};
  };
  f.get_dgram_receiver = [](const sorvik_session_channels_t* set, sorvik_session_dgram_receiver_t** out) {
    *out = session_handle<sorvik_session_dgram_receiver_t>(FakeEngine::of(set).name + " dgram receiver", true);
    return SorvikResult{0, nullptr};
  };
  f.get_lost_receiver = [](const sorvik_session_channels_t* set, sorvik_session_lost_receiver_t** out) {
    *out = session_handle<sorvik_session_lost_receiver_t>(FakeEngine::of(set).name + " lost receiver", true);
    return SorvikResult{0, nullptr};
  };
  return f;
}

// Goes to event() as the payload of a QR code event; free_event then deletes it, so the test does
// not.
void* qrInfo(std::string text, std::vector<std::uint8_t> modules) {
  return new FakeQrInfo{std::move(text), std::move(modules)};
}

void RecordingPeerToPeerManager::add(std::string call) {
  std::scoped_lock guard(lock_);
  calls_.push_back(std::move(call));
}

// Returns a copy, so a test can look through it while other threads go on adding calls.
std::vector<std::string> RecordingPeerToPeerManager::calls() const {
  std::scoped_lock guard(lock_);
  return calls_;
}

}  // namespace qx_host_fakes

// The server manager's exported lifecycle: constructors, start, stop and free, and the controls.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "sorvik/server_manager.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/server/connection_type.h"
#include "sorvik_ffi/server/creation.h"
#include "sorvik_ffi/server/handle.h"
#include "sorvik_ffi/shared/app_info.h"
#include "sorvik_utils/log.h"

namespace {

constexpr std::string_view kLifecycleTarget = "sorvik_ffi_server::server_manager";

using sorvik_ffi_core::args::first_null;
using sorvik_ffi_core::args::first_null_logged;
using sorvik_ffi_core::args::first_null_silent;
using sorvik_ffi_server::creation::Flavour;
using Failed = std::expected<void, sorvik_server::ServerManagerError>;

// Takes ownership of app_info: the record is freed here whether or not a manager gets made, so the
// caller must neither use nor free it afterwards. The exports check for null before calling this,
// which means that after a null-argument result app_info still belongs to the caller.
SorvikResult create(sorvik_server_manager_t** server, sorvik_appinfo_t* app_info, Flavour flavour) {
  std::unique_ptr<sorvik_appinfo_t> record(app_info);
  auto info = std::move(record->info);
  record.reset();
  return sorvik_ffi_server::creation::to_result(sorvik_ffi_server::creation::make(flavour, std::move(info)), server);
}

// A control's failure to queue: logged, and -1000 with the export's own prefix.
SorvikResult logged_failure(const Failed& sent, std::string_view prefix) {
  if (sent) return sorvik_ffi_core::success();
  // Each prefix ends in its own colon and space, so the error's text is simply appended. The log
  // and the caller get the same message.
  const std::string message = std::string(prefix) + sent.error().to_string();
  sorvik_utils::log::error(kLifecycleTarget, "{}", message);
  return sorvik_ffi_core::unexpected(message);
}

// The shared path of the controls: check the handle, let send call the manager, then turn its
// answer into a result. Success means that send reported no error, not that the peer has already
// acted on it. The prefix is only a view, so its text has to outlive this call.
template <typename Control>
SorvikResult control(sorvik_server_manager_t* server, std::string_view failure_prefix, Control&& send) {
  return sorvik_ffi_core::catch_at_boundary(kLifecycleTarget, [&] {
    if (auto bad = first_null_logged(kLifecycleTarget, {{server, "server"}})) return *bad;
    return logged_failure(send(server->manager), failure_prefix);
  });
}

// Ends the handle's life. The manager is moved out first because reset() destroys the record it
// sits in, along with the record's app_state; stop() then consumes the moved-out manager. The
// pointer is dangling once this returns, so it may run only once per handle.
void stop_and_release(sorvik_server_manager_t* server) {
  std::unique_ptr<sorvik_server_manager_t> record(server);
  auto manager = std::move(record->manager);
  record.reset();
  std::move(manager).stop();
}

}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_server_manager_new(sorvik_server_manager_t** server, sorvik_appinfo_t* app_info) {
  return sorvik_ffi_core::catch_at_boundary(kLifecycleTarget, [&] {
    // Both pointers are checked before create() takes app_info over; a null server therefore does
    // not cost the caller its app_info.
    if (auto bad = first_null_silent({{server, "server"}, {app_info, "app_info"}})) return *bad;
    return create(server, app_info, Flavour::Desktop);
  });
}

SORVIK_EXPORT SorvikResult sorvik_server_manager_new_for_kestrel_sketch(sorvik_server_manager_t** server,
                                                                         sorvik_appinfo_t* app_info) {
  return sorvik_ffi_core::catch_at_boundary(kLifecycleTarget, [&] {
    if (auto bad = first_null({{server, "server"}, {app_info, "app_info"}})) return *bad;
    return create(server, app_info, Flavour::KestrelSketch);
  });
}

SORVIK_EXPORT SorvikResult sorvik_server_manager_new_for_tovel(sorvik_server_manager_t** server,
                                                               sorvik_appinfo_t* app_info) {
  return sorvik_ffi_core::catch_at_boundary(kLifecycleTarget, [&] {
    if (auto bad = first_null({{server, "server"}, {app_info, "app_info"}})) return *bad;
    return create(server, app_info, Flavour::Tovel);
  });
}

SORVIK_EXPORT SorvikResult sorvik_server_manager_start(sorvik_server_manager_t* server) {
  return sorvik_ffi_core::catch_at_boundary(kLifecycleTarget, [&] {
    if (auto bad = first_null_logged(kLifecycleTarget, {{server, "server"}})) return *bad;
    // The port is fixed here, and a C caller has no argument to choose another.
    server->manager.start(sorvik_server::kDefaultPort);
    return sorvik_ffi_core::success();
  });
}

// Stopping also frees the handle. A caller uses either this or sorvik_server_manager_free, once;
// calling one after the other would release the same record twice.
SORVIK_EXPORT SorvikResult sorvik_server_manager_stop(sorvik_server_manager_t* server) {
  return sorvik_ffi_core::catch_at_boundary(kLifecycleTarget, [&] {
    if (auto bad = first_null_logged(kLifecycleTarget, {{server, "server"}})) return *bad;
    stop_and_release(server);
    return sorvik_ffi_core::success();
  });
}

// Stops the manager just as sorvik_server_manager_stop does, but has no result to return. Null is
// ignored, so a caller may pass a handle that was never filled in.
SORVIK_EXPORT void sorvik_server_manager_free(sorvik_server_manager_t* server) {
  if (server != nullptr) stop_and_release(server);
}

// Carries both answers to a pairing request: approved is passed to the manager as it is, so false
// goes through the same path as true.
SORVIK_EXPORT SorvikResult sorvik_server_manager_approve_pairing(sorvik_server_manager_t* server, bool approved) {
  return control(server, "Error approving: ", [&](const auto& m) { return m.approve_pairing(approved); });
}

SORVIK_EXPORT SorvikResult sorvik_server_manager_disconnect(sorvik_server_manager_t* server) {
  return control(server, "Error disconnecting: ", [](const auto& m) { return m.disconnect(); });
}

SORVIK_EXPORT SorvikResult sorvik_server_manager_set_connectivity_enabled(sorvik_server_manager_t* server,
                                                                          bool enabled) {
  // Kept in a local because control() takes only a view of it. With enabled false, a failure reads
  // "Failed to set connectivity enabled to `false`: " followed by the error's text.
  const std::string prefix = fmt::format("Failed to set connectivity enabled to `{}`: ", enabled);
  return control(server, prefix, [&](const auto& m) { return m.connectivity_enabled(enabled); });
}

// The rate is handed on as given, zero included, with no range check at this level.
SORVIK_EXPORT SorvikResult sorvik_server_manager_update_metered_throughput(sorvik_server_manager_t* server,
                                                                           uint32_t bytes_per_second) {
  return control(server, "Error updating metered throughput: ",
                 [&](const auto& m) { return m.update_metered_throughput(bytes_per_second); });
}

SORVIK_EXPORT SorvikResult sorvik_server_test_client_crash(sorvik_server_manager_t* server) {
  return control(server, "Error sending client crash: ", [](const auto& m) { return m.send_client_test_crash(); });
}

SORVIK_EXPORT SorvikResult sorvik_server_manager_external_socket_runtime_available(
    sorvik_server_manager_t* server, bool available, sorvik_session_connection_type_t connection_type) {
  return sorvik_ffi_core::catch_at_boundary(kLifecycleTarget, [&] {
    if (auto bad = first_null({{server, "server"}})) return *bad;
    // One adapter has to follow from the connection type. A type that does not give exactly one is
    // refused before the manager is called, so a refusal leaves the manager as it was.
    const auto adapter = sorvik_ffi_server::connection_type::unambiguous_adapter(connection_type);
    if (!adapter) {
      return sorvik_ffi_core::unexpected(fmt::format(
          "sorvik_session_connection_type_t -> ResolvedAdapterType is ambiguous for\n                `{}`. This is "
          "only supported for unambiguous P2P connection types.",
          sorvik_ffi_server::connection_type::name(connection_type)));
    }
    // This failure has a result code of its own, where the controls above answer with the general
    // one, so a caller can tell a socket problem apart.
    if (auto sent = server->manager.external_socket_runtime_available(available, *adapter); !sent) {
      return sorvik_ffi_core::make_result(SorvikResultExternalSocketError,
                                          "Unable to set external socket mode: " + sent.error().to_string());
    }
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_server_manager_reset_network_prefs(sorvik_server_manager_t* server) {
  return sorvik_ffi_core::catch_at_boundary(kLifecycleTarget, [&] {
    if (auto bad = first_null_logged(kLifecycleTarget, {{server, "server"}})) return *bad;
    // Works on the connectivity part of the manager's global state directly instead of going
    // through control(), so there is no send failure to report.
    const auto global_state = server->manager.global_state();
    global_state->connectivity.reset(1);
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_server_manager_reset_network_secret(sorvik_server_manager_t* server) {
  return sorvik_ffi_core::catch_at_boundary(kLifecycleTarget, [&] {
    if (auto bad = first_null_logged(kLifecycleTarget, {{server, "server"}})) return *bad;
    // A false answer means the manager has stopped. It gets its own code, so the caller can tell
    // it from a general failure and knows that the pairing was not reset.
    if (!server->manager.reset_pairing()) {
      return sorvik_ffi_core::make_result(SorvikResultManagerStopped, "Unable to reset pairing, server is stopped");
    }
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"

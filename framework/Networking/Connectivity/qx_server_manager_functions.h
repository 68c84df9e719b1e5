// The engine exports the host calls: the server manager's life and controls, its events, the
// connected client's data and input receiver, and the session's sender and receiver handles. The
// host takes one table at creation, the real exports unless a test hands in scripted ones.
#pragma once

#include "framework/Foundation/qx_sorvik_helpers.h"
#include "framework/Networking/Connectivity/qx_session_functions.h"
#include "sorvik/app_info.h"
#include "sorvik/conn_data.h"
#include "sorvik/peer_identity.h"
#include "sorvik/runtime.h"
#include "sorvik/state_store.h"
#include "sorvik/server_event.h"
#include "sorvik/server_manager.h"
#include "sorvik/session.h"

namespace framework::networking::connectivity {

// Routes the engine calls through replaceable function pointers. Every member has a default, so a
// default-constructed table is complete and a test can swap single entries; a replacement must be
// a plain function or a captureless lambda of the same signature, and a null one would crash when
// called. The types show how the calls chain: the record from app_info goes into manager_new, and
// the manager that comes out is the first argument of start, stop, recv_event_timeout and the
// controls. New handles come back through a pointer-to-pointer argument, with the result code as
// the return value.
struct QXServerManagerFunctions {
  // The application record of the main bundle, null with `error` set on failure.
  sorvik_appinfo_t* (*app_info)(platform::foundation::QXError* error) = &foundation::sorvikAppInfoWithError;
  // Releases the record that app_info returned. Like event_free it returns nothing, whereas the
  // other free entries here return a SorvikResult.
  void (*app_info_free)(sorvik_appinfo_t*) = &sorvik_appinfo_free;
  SorvikResult (*manager_new)(sorvik_server_manager_t**, sorvik_appinfo_t*) = &sorvik_server_manager_new;
  SorvikResult (*start)(sorvik_server_manager_t*) = &sorvik_server_manager_start;
  SorvikResult (*stop)(sorvik_server_manager_t*) = &sorvik_server_manager_stop;
  // The event comes back through the second argument and is released with event_free. The last
  // argument limits the wait.
  SorvikResult (*recv_event_timeout)(sorvik_server_manager_t*, sorvik_server_manager_event_t**,
                                     uint64_t) = &sorvik_server_manager_recv_event_timeout;
  void (*event_free)(sorvik_server_manager_event_t*) = &sorvik_server_manager_event_free;
  SorvikResult (*event_get_quality)(const sorvik_server_manager_event_t*,
                                    sorvik_network_quality_t**) = &sorvik_server_event_get_quality;
  SorvikResult (*qrinfo_get_string)(const sorvik_server_manager_qrinfo_t*,
                                    char**) = &sorvik_server_manager_qrinfo_get_string;
  // The code is raw bytes with a separate size, so a reader must go by the size and not look for a
  // terminator; qrinfo_get_string gives no length.
  SorvikResult (*qrinfo_get_code)(const sorvik_server_manager_qrinfo_t*, const uint8_t**,
                                  size_t*) = &sorvik_server_manager_qrinfo_get_code;
  SorvikResult (*approve_pairing)(sorvik_server_manager_t*, bool) = &sorvik_server_manager_approve_pairing;
  SorvikResult (*set_connectivity_enabled)(sorvik_server_manager_t*,
                                           bool) = &sorvik_server_manager_set_connectivity_enabled;
  SorvikResult (*update_metered_throughput)(sorvik_server_manager_t*,
                                            uint32_t) = &sorvik_server_manager_update_metered_throughput;
  SorvikResult (*external_socket_runtime_available)(sorvik_server_manager_t*, bool,
                                                    sorvik_session_connection_type_t) =
      &sorvik_server_manager_external_socket_runtime_available;
  SorvikResult (*reset_network_prefs)(sorvik_server_manager_t*) = &sorvik_server_manager_reset_network_prefs;
  SorvikResult (*reset_network_secret)(sorvik_server_manager_t*) = &sorvik_server_manager_reset_network_secret;
  // This and get_app_state hand out the same handle type, which statesync_reset and runtime_free
  // accept. The compiler cannot tell the two states apart, so the caller must keep track of which
  // handle is which.
  SorvikResult (*get_global_state)(sorvik_server_manager_t*, sorvik_runtime_handle**) = &sorvik_server_get_global_state;
  SorvikResult (*get_app_state)(sorvik_server_manager_t*, sorvik_runtime_handle**) = &sorvik_server_get_app_state;
  SorvikResult (*statesync_reset)(sorvik_runtime_handle*, uint8_t) = &sorvik_statesync_reset;
  SorvikResult (*runtime_free)(sorvik_runtime_handle*) = &sorvik_runtime_free;
  // Works from the application record and takes no manager, unlike the resets above.
  SorvikResult (*global_state_rebuild)(const sorvik_appinfo_t*, uint32_t) = &sorvik_global_state_rebuild;
  // Gives the text out through a char pointer, while approve_peer_json takes a const one and so
  // only reads what it is passed.
  SorvikResult (*get_our_peer_json)(sorvik_server_manager_t*, char**) = &sorvik_server_get_our_peer_json;
  SorvikResult (*approve_peer_json)(sorvik_server_manager_t*, const char*) = &sorvik_server_approve_peer_json;

  SorvikResult (*conn_data_free)(sorvik_conn_data_t*) = &sorvik_conn_data_free;
  // The receiver is a handle of its own, released with input_receiver_free and not by way of
  // conn_data_free.
  SorvikResult (*get_input_receiver)(const sorvik_conn_data_t*, sorvik_conn_data_ffi_input_receiver_t**) =
      &sorvik_conn_data_get_ffi_input_receiver;
  SorvikResult (*input_receiver_recv)(const sorvik_conn_data_ffi_input_receiver_t*,
                                      uint8_t*) = &sorvik_conn_data_ffi_input_receiver_recv;
  SorvikResult (*input_receiver_free)(sorvik_conn_data_ffi_input_receiver_t*) = &sorvik_conn_data_ffi_input_receiver_free;
  SorvikResult (*get_network_quality_lock)(const sorvik_conn_data_t*, sorvik_network_quality_lock_t**) =
      &sorvik_conn_data_get_network_quality_lock;
  // Makes a further handle from a const one, so the source handle stays with its holder.
  SorvikResult (*network_quality_lock_clone)(const sorvik_network_quality_lock_t*,
                                             sorvik_network_quality_lock_t**) = &sorvik_session_network_quality_lock_clone;

  // The five getters from here on share one shape: the channel set is read through a const pointer
  // and the sender or receiver comes back through the second argument.
  SorvikResult (*get_stream_sender)(const sorvik_session_channels_t*, sorvik_session_stream_sender_t**) =
      &sorvik_session_channels_get_stream_sender;
  SorvikResult (*get_dgram_sender)(const sorvik_session_channels_t*, sorvik_session_dgram_sender_t**) =
      &sorvik_session_channels_get_dgram_sender;
  SorvikResult (*get_stream_receiver)(const sorvik_session_channels_t*, sorvik_session_stream_receiver_t**) =
      &sorvik_session_channels_get_stream_receiver;
  SorvikResult (*get_dgram_receiver)(const sorvik_session_channels_t*, sorvik_session_dgram_receiver_t**) =
      &sorvik_session_channels_get_dgram_receiver;
  SorvikResult (*get_lost_receiver)(const sorvik_session_channels_t*, sorvik_session_lost_receiver_t**) =
      &sorvik_session_channels_get_lost_receiver;

  // What the channels and the router are given, and the quality snapshots and strings.
  QXSessionFunctions session{};
};

}  // namespace framework::networking::connectivity

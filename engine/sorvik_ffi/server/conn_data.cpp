/*
 * Puts a connection's channels and server data behind C handles and lets the application read
 * input events and network quality from them. make splits the manager's data into two heap parts
 * held by one record, which sorvik_conn_data_free later takes apart. The getters allocate separate
 * handles from copies of what the record holds, so a receiver handle has its own free call. Each
 * export checks its pointers first and runs inside catch_at_boundary.
 */
#include "sorvik_ffi/server/conn_data.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/shared/session_channels.h"
#include "sorvik_utils/log.h"

// The record is exactly two pointers. A field added to it stops the build here, as a reminder that
// make and sorvik_conn_data_free must handle it too.
static_assert(sizeof(sorvik_conn_data_t) == 2 * sizeof(void*));
// The C side sizes its event buffer by its own constant, so that must match the size of the
// engine's event.
static_assert(SORVIK_INPUT_EVENT_SIZE == sorvik_services_shared::event::kEventSize);

namespace sorvik_ffi_server::conn_data {
namespace {
constexpr std::string_view kConnDataTarget = "sorvik_ffi_server::conn_data";
}

sorvik_conn_data_t* make(sorvik_server::ConnectionData&& data) {
  // The parts are matched by position, so their order here must follow the order in which
  // sorvik_session_channels_t takes them.
  auto* channels = new sorvik_session_channels_t{
      std::move(data.session_senders), std::move(data.external_socket_channels), std::move(data.session_receivers),
      std::move(data.external_socket_channels_collection)};
  auto* server = new sorvik_server_data_t{std::move(data.ffi_input_rx), std::move(data.network_quality)};
  return new sorvik_conn_data_t{channels, server};
}

}  // namespace sorvik_ffi_server::conn_data

using sorvik_ffi_core::args::first_null;
using sorvik_ffi_server::conn_data::kConnDataTarget;

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_conn_data_free(sorvik_conn_data_t* conn_data) {
  return sorvik_ffi_core::catch_at_boundary(kConnDataTarget, [&] {
    if (auto bad = first_null({{conn_data, "conn_data"}})) return *bad;
    // The two parts go first because their pointers are read from the record. delete accepts null,
    // so a record lacking either part can still be freed.
    delete conn_data->session_channels;
    delete conn_data->server_data;
    delete conn_data;
    return sorvik_ffi_core::success();
  });
}

// Each call allocates a new handle from a copy of the receiver; the record keeps its own, so the
// call can be repeated. On failure *receiver is not written.
SORVIK_EXPORT SorvikResult sorvik_conn_data_get_ffi_input_receiver(const sorvik_conn_data_t* conn_data,
                                                                  sorvik_conn_data_ffi_input_receiver_t** receiver) {
  return sorvik_ffi_core::catch_at_boundary(kConnDataTarget, [&] {
    if (auto bad = first_null({{conn_data, "conn_data"}, {receiver, "receiver"}})) return *bad;
    // A separate check, because server_data can be read only once conn_data is known not to be
    // null.
    if (auto bad = first_null({{conn_data->server_data, "server_data"}})) return *bad;
    *receiver = new sorvik_conn_data_ffi_input_receiver_t{conn_data->server_data->ffi_input_rx};
    return sorvik_ffi_core::success();
  });
}

// event must have room for a whole event, SORVIK_INPUT_EVENT_SIZE bytes. It is left unwritten when
// the receive fails.
SORVIK_EXPORT SorvikResult sorvik_conn_data_ffi_input_receiver_recv(
    const sorvik_conn_data_ffi_input_receiver_t* receiver, uint8_t* event) {
  return sorvik_ffi_core::catch_at_boundary(kConnDataTarget, [&] {
    if (auto bad = first_null({{receiver, "receiver"}, {event, "event"}})) return *bad;
    auto record = receiver->receiver.recv();
    if (!record) {
      // One text serves both the log line and the result, so they agree. The failure is returned
      // as code -1000 and not thrown, so the boundary hook does not see it.
      const std::string text =
          "failed to recv ffi input rx: " + std::string(sorvik_utils::channel::to_string(record.error()));
      sorvik_utils::log::error(kConnDataTarget, "{}", text);
      return sorvik_ffi_core::unexpected(text);
    }
    std::ranges::copy(record->bytes(), event);
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_conn_data_ffi_input_receiver_free(sorvik_conn_data_ffi_input_receiver_t* receiver) {
  return sorvik_ffi_core::catch_at_boundary(kConnDataTarget, [&] {
    if (auto bad = first_null({{receiver, "receiver"}})) return *bad;
    delete receiver;
    return sorvik_ffi_core::success();
  });
}

// The optional is handed on whole and its presence is not checked here, so success does not tell
// the caller that the connection has network quality data.
SORVIK_EXPORT SorvikResult sorvik_conn_data_get_network_quality_lock(
    const sorvik_conn_data_t* conn_data, sorvik_network_quality_lock_t** network_quality_lock) {
  return sorvik_ffi_core::catch_at_boundary(kConnDataTarget, [&] {
    if (auto bad = first_null({{conn_data, "conn_data"}, {network_quality_lock, "network_quality_lock"}})) return *bad;
    if (auto bad = first_null({{conn_data->server_data, "server_data"}})) return *bad;
    *network_quality_lock = new sorvik_network_quality_lock_t{conn_data->server_data->network_quality};
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"

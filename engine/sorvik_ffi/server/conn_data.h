// What stands behind the connection data of the C interface, and its construction from the
// manager's ConnectionData when the client-connected event goes out to the application.
#pragma once

#include <optional>

#include "sorvik/conn_data.h"
#include "sorvik_ffi/server/network_quality.h"
#include "sorvik_server/commands.h"
#include "sorvik_services/shared/event/event.h"
#include "sorvik_utils/channel.h"

struct sorvik_server_data_t {
  sorvik_utils::channel::Receiver<sorvik_services_shared::event::Event> ffi_input_rx;
  std::optional<sorvik_net::connectivity::NetworkQualityLock> network_quality;
};

struct sorvik_conn_data_ffi_input_receiver_t {
  sorvik_utils::channel::Receiver<sorvik_services_shared::event::Event> receiver;
};

namespace sorvik_ffi_server::conn_data {

// Moves every part of `data` into a newly allocated record the caller owns.
sorvik_conn_data_t* make(sorvik_server::ConnectionData&& data);

}  // namespace sorvik_ffi_server::conn_data

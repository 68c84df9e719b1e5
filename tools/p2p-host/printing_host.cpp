/*
 * Prints each external-socket availability report and then passes it unchanged to the wrapped
 * host, in that order, so the line is already out when the inner host starts to act on it.
 */
#include "printing_host.h"

#include <fmt/format.h>

#include <utility>

namespace p2p_host {

PrintingHost::PrintingHost(std::shared_ptr<connectivity::ESHost> inner, Printer print)
    : inner_(std::move(inner)), print_(std::move(print)) {}

void PrintingHost::sorvikCoreManagerSetExternalSocketRuntimeAvailable(bool available,
                                                                      sorvik_session_connection_type_t connectionType) {
  print_(fmt::format("external socket runtime: {} type {}", available ? "YES" : "NO", connectionType));
  inner_->sorvikCoreManagerSetExternalSocketRuntimeAvailable(available, connectionType);
}

}  // namespace p2p_host

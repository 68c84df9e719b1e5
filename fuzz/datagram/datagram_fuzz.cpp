// Input: datagrams, each preceded by a 2-byte little-endian length. Every datagram goes through
// the receive path of one session (parse, audit, reassembly); a datagram on Root with type 7 or 8
// is also decoded as a pulse and looked up in a sent book. Aborts if the receive book moves back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sorvik_net/protocol/pulse_messages.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/receive_book.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/sent_book.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/seq_arith.h"
#include "sorvik_net/runtime/datagram/packet.h"
#include "sorvik_net/runtime/datagram/receiver.h"
#include "sorvik_utils/log.h"

using namespace sorvik_net;
using namespace sorvik_net::runtime::datagram;

namespace {

const bookkeeping_v2::SentBook& sent_book() {
  static const auto* book = [] {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    auto* b = new bookkeeping_v2::SentBook();
    for (std::uint32_t s = 0; s < 200; ++s) {
      b->add_packet_entry({s, 1436, {{s, s, protocol::Channel::Video, 1}, {s, s + 1, protocol::Channel::Event, 2}}});
    }
    return b;
  }();
  return *book;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& book = sent_book();
  Receiver receiver;
  bookkeeping_v2::ReceiveBook recv_book;
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    std::size_t len = data[pos] | (static_cast<std::size_t>(data[pos + 1]) << 8);
    pos += 2;
    if (len > size - pos) len = size - pos;
    protocol::ByteCursor cursor(std::span<const std::uint8_t>(data + pos, len));
    pos += len;
    auto packet = DgramPacket::from_data_buffer(cursor);
    if (!packet) continue;
    const auto last = recv_book.last_valid_seq_num();
    const auto ranges = recv_book.lost_ranges().size();
    const bool accepted = recv_book.audit_packet(packet->seq_num()).has_value();
    // The book never moves back, and a refused packet leaves it as it was.
    if (last && bookkeeping_v2::seq_after(*last, *recv_book.last_valid_seq_num())) std::abort();
    if (!accepted && (recv_book.last_valid_seq_num() != last || recv_book.lost_ranges().size() != ranges)) std::abort();
    if (!accepted) continue;
    for (const auto& m : packet->messages()) {
      if (m.header.channel != protocol::Channel::Root) continue;
      if (auto pulse = protocol::decode_datagram_pulse(m.message_payload_slice())) {
        (void)book.lost_entries_for_recv_book(pulse->loss_data);
        if (pulse->loss_data.recv_ack_seq_number) {
          (void)book.received_bytes_from_book(0, *pulse->loss_data.recv_ack_seq_number,
                                              pulse->loss_data.lost_packet_ranges);
        }
        if (pulse->trim_ack_seq_number) recv_book.trim(*pulse->trim_ack_seq_number);
      }
    }
    const std::uint32_t seq = packet->seq_num();
    (void)receiver.consume_msg_batch(packet->take_messages(), seq);
    (void)recv_book.pulse_data();
  }
  return 0;
}

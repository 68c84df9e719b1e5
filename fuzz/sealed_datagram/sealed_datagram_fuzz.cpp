// Input: a first byte choosing the path, then the bytes. Even: the rest is a sequence of datagrams,
// each preceded by a 2-byte little-endian length, opened in turn by one sealed socket whose
// receive keys are two all-zero keys (Aes256 then ChaCha), so that inputs can carry datagrams that
// really open. Odd: the rest is a key list as JSON text; a list that parses is written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "sorvik_net/sockets/encrypted_udp.h"
#include "sorvik_utils/log.h"

using namespace sorvik_net::sockets;
namespace eu = sorvik_net::sockets::encrypted_udp;

namespace {

eu::EncryptedUdpSocket& socket_under_test() {
  static auto* socket = [] {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    auto pair = connected_socket::loopback_pair();
    if (!pair) std::abort();
    return eu::EncryptedUdpSocket::create(std::move(pair->first)).release();
  }();
  return *socket;
}

eu::SharedKeyPool zero_keys() {
  const std::vector<std::uint8_t> zeros(32, 0);
  return eu::SharedKeyPool{{*eu::CipherKey::from_bytes(eu::Cipher::Aes256, zeros),
                            *eu::CipherKey::from_bytes(eu::Cipher::ChaCha, zeros)}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if (mode % 2 == 1) {
    auto list = eu::encryption_keys::parse_key_list(std::string_view(reinterpret_cast<const char*>(data), size));
    if (list) {
      auto again = eu::encryption_keys::parse_key_list(eu::encryption_keys::to_json(*list));
      if (!again || !(*again == *list)) std::abort();
    }
    return 0;
  }
  auto& socket = socket_under_test();
  if (!socket.rekey_recv_pool(zero_keys())) std::abort();
  while (size >= 2) {
    const std::size_t len = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    auto opened = socket.decrypt_data(std::span<const std::uint8_t>(data + 2, len));
    if (opened && opened->size() + eu::kSealOverhead != len) std::abort();
    data += 2 + len;
    size -= 2 + len;
  }
  return 0;
}

// Every JSON form that leaves the process, written byte for byte as its fixture holds it, and read
// back from the fixture into a value that writes the same bytes again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "platform/security/recording_key_item_store.h"
#include "sorvik_net/sockets/encrypted_udp/encryption_keys.h"
#include "sorvik_utils/client_json.h"
#include "sorvik_utils/geometry/point_json.h"
#include "sorvik_utils/host_json.h"
#include "sorvik_utils/json/codec.h"
#include "tessa_identity/json.h"
#include "tessa_key_store/tessa_key_data.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_monitor/monitor_json.h"
#include "tessa_peer_identity/json.h"
#include "tessa_sysinfo/machine_json.h"

namespace {

namespace eu = sorvik_net::sockets::encrypted_udp;
using sorvik_utils::client::ClientSpace;
using sorvik_utils::geometry::point::Point;
using sorvik_utils::host::HostSpace;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;

// Every escape the writers produce, and the bytes they leave alone (solidus, DEL, UTF-8).
const std::string kAwkward = "Tablet \"A\" \\ / \xc3\xa9\t\n\r\b\f\x01\x1f\x7f";

// Opens in binary mode so the comparison sees the file's exact bytes. A fixture that cannot be
// opened comes back as an empty string, not as an error, and the test checks for that. Without
// JSON_FORMS_FIXTURES the name is looked up under "fixtures" in the current directory.
std::string fixture(const std::string& name) {
  const char* dir = std::getenv("JSON_FORMS_FIXTURES");
  std::ifstream in(std::filesystem::path(dir ? dir : "fixtures") / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only the name varies between calls. The peer id is fixed, so two calls, as in key_data(), give a
// map key and a value that belong together.
PeerInfo tablet(std::string name) {
  return PeerInfo{PeerId::from_str("7c9e6679-7425-40de-944b-e07fc1f90ae7").value(), std::move(name),
                  "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=", 1700000000};
}

// One value feeds three fixtures: the file form, the compact form and, through safe_export(), the
// diagnostics export. A change here changes the expected bytes of all of them.
tessa_key_store::TessaKeyData key_data() {
  tessa_key_store::TessaKeyData data;
  data.version = 3;
  data.peer_id = PeerId::from_str("0f8fad5b-d9cb-469f-a165-70867728950e").value();
  data.our_name = kAwkward;
  data.our_certificate = "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n";
  data.authorized_peers.emplace(tablet("iPad").peer_id, tablet("iPad"));
  // Unlike the authorized peer, this one carries the awkward name, a one-letter string and a zero,
  // so both peer maps are written with different kinds of content.
  const PeerInfo denied{PeerId::from_str("67e55044-10b1-426f-9247-bb680e5fe0c8").value(), kAwkward, "h", 0};
  data.denied_peers.emplace(denied.peer_id, denied);
  return data;
}

// The pairing store's diagnostics export of a store holding key_data()'s identity and peers.
std::string safe_export() {
  const auto data = key_data();
  auto store = tessa_key_store::TessaKeyStorage::temporary("TessaronDrennor", std::make_shared<platform::security::RecordingKeyItemStore>()).value();
  // Dereferences the optional certificate, so key_data() must go on setting it.
  store->import_id_and_cert(data.peer_id, *data.our_certificate);
  (void)store->override_peer_name(data.our_name);
  (void)store->authorize_peer(tablet("iPad"), tessa_peer_identity::AuthorizationKind::Authorized);
  (void)store->authorize_peer(data.denied_peers.begin()->second, tessa_peer_identity::AuthorizationKind::Denied);
  return store->safe_export().value();
}

// The bytes run 0, 8, 16 up to 248 (31 * 8), so none wraps round. The 128-bit key takes the first
// 16 of them, 0 to 120, and the two longer keys take all 32.
eu::encryption_keys::SharedKeyPool key_list() {
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 8);
  // Replaces 248 with the largest byte value. It lies beyond the first 16 bytes, so the Aes128 key
  // does not change.
  bytes[31] = 255;
  return {{*eu::CipherKey::from_bytes(eu::Cipher::Aes128, std::span(bytes).first(16)),
           *eu::CipherKey::from_bytes(eu::Cipher::Aes256, bytes), *eu::CipherKey::from_bytes(eu::Cipher::ChaCha, bytes)}};
}

tessa_sysinfo::machine::MachineInfo machine() {
  using namespace tessa_sysinfo;
  machine::MachineInfo m;
  m.manufacturer = "Apple";
  m.model = kAwkward;
  m.cpu_info = {"Intel", "Core \"i7\"", machine::CpuArch::X86_64, 1, 4, 8};
  // 16 * 2^30, which does not fit in 32 bits, so a writer that narrowed the number would not match
  // the fixture.
  m.total_memory_bytes = 17179869184ull;
  // 1536u << 20 is 1610612736, which still fits in an unsigned 32-bit value. The second entry
  // covers an empty name and a zero size.
  m.gpus = {{"Iris", machine::GpuState::Online, 1536u << 20}, {"", machine::GpuState::Unknown, 0}};
  monitor::MonitorInfo panel;
  panel.name = "Panel";
  panel.resolution = {2560, 1600};
  // Works out to 1280 * 25.4 / 286, about 113.678, a double with a long fraction, next to 96.0,
  // which has none. Both ways of writing a double are thus in the fixture.
  panel.dpi.computed = {1280 / (286.0 / 25.4), 96.0};
  panel.vendor_info = {"AEC", 2, 3, 4, 2020};
  panel.vcp_info.opcode_successes = {{16, true}, {18, false}};
  // A display without a size has no finite density.
  m.monitors = {panel, monitor::MonitorInfo{"Unknown Display", {0, 0}, {{std::numeric_limits<double>::infinity(), 1e-3}}, {}, {}}};
  return m;
}

// Takes the encoder's result through value() with no fallback text, so a failed encoding cannot
// pass for an empty form.
template <typename T>
std::string dump(const T& value) {
  return sorvik_utils::json::encode(value).value();
}

// Reads the fixture's text whole as one T and writes it again.
template <typename T>
std::string reread(const std::string& text) {
  // T has to be named by the caller, which is what lets the table below store reread<T> directly
  // as a function.
  return dump(sorvik_utils::json::decode_from<T>(text).value());
}

// A form: how today's value is written, and how the fixture's bytes are read and written again
// (none for forms the process only writes).
struct Form {
  std::string fixture;
  std::function<std::string()> write;
  // Left null for a form that is only written. The test then skips the reading half.
  std::function<std::string(const std::string&)> read_and_write;
};

// Built on the first call and kept. The rows hold functions, so a value is made only when its form
// is checked. The numbers sit at edges: 16777216 is 2^24, where floats stop holding every integer,
// and VendorInfo takes the largest 16, 32 and 8-bit unsigned values.
const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"point.json", [] { return dump(Point<HostSpace>{0.1f, -123456.79f}); }, reread<Point<HostSpace>>},
      {"point_integral.json", [] { return dump(Point<ClientSpace>{3.0f, 16777216.0f}); }, reread<Point<ClientSpace>>},
      {"point_not_finite.json",
       [] { return dump(Point<HostSpace>{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}); }, nullptr},
      {"host_space.json", [] { return dump(HostSpace{}); }, reread<HostSpace>},
      {"client_space.json", [] { return dump(ClientSpace{}); }, reread<ClientSpace>},
      {"app_info.json",
       [] {
         auto info = tessa_identity::AppInfo::from_bundle_id_str("com.tessaron.VexaDisplay.dev", "1.0", "7").value();
         // Set after the factory call, so the awkward text reaches the writer without passing
         // through from_bundle_id_str.
         info.version = kAwkward;
         return dump(info);
       },
       reread<tessa_identity::AppInfo>},
      {"bundle_id_without_variant.json", [] { return dump(tessa_identity::BundleID("COM", "Other", "x", std::nullopt)); },
       reread<tessa_identity::BundleID>},
      {"peer_info.json", [] { return dump(tablet(kAwkward)); }, reread<PeerInfo>},
      {"key_data_file.json", [] { return key_data().to_file_json().value(); },
       [](const std::string& t) { return tessa_key_store::TessaKeyData::from_json(t).value().to_file_json().value(); }},
      {"key_data_compact.json", [] { return key_data().to_compact_json().value(); },
       [](const std::string& t) { return tessa_key_store::TessaKeyData::from_json(t).value().to_compact_json().value(); }},
      {"key_data_export.json", [] { return safe_export(); }, nullptr},
      {"key_list.json", [] { return eu::encryption_keys::to_json(key_list()); },
       [](const std::string& t) { return eu::encryption_keys::to_json(eu::encryption_keys::parse_key_list(t).value()); }},
      {"vendor_info.json", [] { return dump(tessa_monitor::monitor::VendorInfo{"AEC", 65535, 4294967295u, 255, 2020}); },
       reread<tessa_monitor::monitor::VendorInfo>},
      {"machine_info.json", [] { return dump(machine()); }, nullptr},
  };
  return all;
}

TEST(JsonForms, WriteTheirFixturesByteForByteAndReadThemBack) {
  for (const Form& form : forms()) {
    const std::string bytes = fixture(form.fixture);
    // An empty text means the fixture was not read. This ends the whole test, while the two checks
    // below only record a mismatch and go on to the next form.
    ASSERT_FALSE(bytes.empty()) << form.fixture;
    EXPECT_EQ(form.write(), bytes) << form.fixture;
    // Starts from the fixture's bytes and not from what write() returned, so a field that the
    // reader drops shows up even when the writer is right.
    if (form.read_and_write) {
      EXPECT_EQ(form.read_and_write(bytes), bytes) << form.fixture;
    }
  }
}

}  // namespace

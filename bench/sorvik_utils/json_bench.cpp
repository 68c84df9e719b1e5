// Reading and writing a 4 KB JSON object through the project's JSON layer, beside nlohmann-json
// on the same text in the same run: as a generic value (parse / write back) and as a typed record
// declared with a member table (decode / encode).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvik_utils/json/record.h"

namespace {

namespace json = sorvik_utils::json;

// Mixes strings, an integer, a floating-point number and a flag, so that one record covers several
// kinds of JSON value.
struct Peer {
  std::string peer_id;
  std::string name;
  std::string hash;
  std::uint64_t last_seen = 0;
  double scale = 0;
  bool trusted = false;
};

struct Document {
  std::uint32_t version = 0;
  std::string owner;
  std::vector<Peer> peers;
  std::vector<double> ratios;
};

// These macros generate the to_json and from_json functions that nlohmann-json finds by
// argument-dependent lookup, so they must stand in the same namespace as the structs. A member
// added to a struct has to be added here and in the Codec table below, or the two libraries no
// longer do the same work.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Peer, peer_id, name, hash, last_seen, scale, trusted)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Document, version, owner, peers, ratios)

}  // namespace

namespace sorvik_utils::json::codec {

// A specialisation must be declared in the namespace of its primary template, which is why the
// unnamed namespace is closed around these two.
template <>
struct Codec<Peer> {
  // One compile-time table pairs each key with its member and serves both directions, so reading
  // and writing cannot disagree on the names.
  static constexpr auto form =
      record<Peer>("Peer", member("peer_id", &Peer::peer_id), member("name", &Peer::name), member("hash", &Peer::hash),
                   member("last_seen", &Peer::last_seen), member("scale", &Peer::scale), member("trusted", &Peer::trusted));
  static void write(Writer& w, const Peer& v) { form.write(w, v); }
  static Result<Peer> read(Reader& r) { return form.read(r); }
};

template <>
struct Codec<Document> {
  static constexpr auto form = record<Document>("Document", member("version", &Document::version), member("owner", &Document::owner),
                                                member("peers", &Document::peers), member("ratios", &Document::ratios));
  static void write(Writer& w, const Document& v) { form.write(w, v); }
  static Result<Document> read(Reader& r) { return form.read(r); }
};

}  // namespace sorvik_utils::json::codec

namespace {

// 22 peer records and 32 ratios: a compact text of about 4 KB.
const std::string& document_text() {
  // Built once, on the first call; later calls return the same string, so each benchmark works on
  // identical bytes.
  static const std::string text = [] {
    // The quotes in the owner must be escaped on writing, and the last character takes two bytes
    // in UTF-8.
    Document d{1, "Studio \"Mac\" \xc3\xa9", {}, {}};
    for (int i = 0; i < 22; ++i) {
      // The suffix runs from 10 to 31, always two digits, so each peer_id has the same length of
      // 36 characters. The tab in the name forces another escape.
      d.peers.push_back({"7c9e6679-7425-40de-944b-e07fc1f90a" + std::to_string(10 + i), "iPad Pro " + std::to_string(i) + "\t(2)",
                         "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=", 1700000000ull + static_cast<std::uint64_t>(i) * 7919,
                         0.5 + i * 0.25, i % 3 == 0});
    }
    // Runs from -7.5 to 27.375 in steps of 1.125, giving negative and fractional numbers that a
    // double holds exactly.
    for (int i = 0; i < 32; ++i) d.ratios.push_back(i * 1.125 - 7.5);
    return json::encode(d).value();
  }();
  return text;
}

// Must be called after the timed loop, when the iteration count is final. Write benchmarks are
// also rated by the size of this text.
void count_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
  state.counters["text_bytes"] = static_cast<double>(document_text().size());
}

void BM_ParseValue_Layer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::decode_from<json::Value>(document_text()));
  count_bytes(state);
}
BENCHMARK(BM_ParseValue_Layer);

void BM_ParseValue_Nlohmann(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(document_text()));
  count_bytes(state);
}
BENCHMARK(BM_ParseValue_Nlohmann);

void BM_WriteValue_Layer(benchmark::State& state) {
  // Parsed ahead of the loop, so only the writing is timed.
  const auto value = json::decode_from<json::Value>(document_text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::encode(value));
  count_bytes(state);
}
BENCHMARK(BM_WriteValue_Layer);

void BM_WriteValue_Nlohmann(benchmark::State& state) {
  const auto value = nlohmann::json::parse(document_text());
  // Without arguments dump writes compact text. The library's default object keeps its keys
  // sorted, so the members may come out in another order than in the source text.
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
  count_bytes(state);
}
BENCHMARK(BM_WriteValue_Nlohmann);

void BM_DecodeRecord_Layer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::decode_from<Document>(document_text()));
  count_bytes(state);
}
BENCHMARK(BM_DecodeRecord_Layer);

void BM_DecodeRecord_Nlohmann(benchmark::State& state) {
  // Reads in two steps, first a generic value and then the record, and both are timed.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(document_text()).get<Document>());
  count_bytes(state);
}
BENCHMARK(BM_DecodeRecord_Nlohmann);

void BM_EncodeRecord_Layer(benchmark::State& state) {
  const auto document = json::decode_from<Document>(document_text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::encode(document));
  count_bytes(state);
}
BENCHMARK(BM_EncodeRecord_Layer);

void BM_EncodeRecord_Nlohmann(benchmark::State& state) {
  // Decoded through the project's layer here too, so both encoders start from the same record.
  const auto document = json::decode_from<Document>(document_text()).value();
  // Converting the record to a generic value is part of the measured cost, as dump works only on
  // such a value.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json(document).dump());
  count_bytes(state);
}
BENCHMARK(BM_EncodeRecord_Nlohmann);

}  // namespace

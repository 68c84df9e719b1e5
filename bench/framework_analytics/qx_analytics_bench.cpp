// trackEvent:attributes: of a five-entry dictionary on the shared instance, against the
// baseline in the same run: sorvik_analytics_track of the JSON text that dictionary serialises
// to. Both hand the event to the same running client (no endpoint: batches are dropped), so the
// ratio (object layer time / baseline time) is what serialising the attributes and the class's
// checks add.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "framework/Analytics/qx_analytics.h"
#include "interleaved_repetitions.h"
#include "sorvik/analytics.h"

namespace {

namespace json = sorvik_utils::json;
using framework::analytics::QXAnalytics;

constexpr const char* kEvent = "SessionStarted";
constexpr const char* kJson = R"({"connection":"wifi","display":"2732x2048","fps":60,"retina":true,"tablet":"QX-12"})";

const json::Value& attributes() {
  static const json::Value value(json::Object{
      {"connection", "wifi"}, {"display", "2732x2048"}, {"fps", 60}, {"retina", true}, {"tablet", "QX-12"}});
  return value;
}

void BM_QXAnalyticsTrackEvent(benchmark::State& state) {
  for (auto _ : state) QXAnalytics::trackEvent(kEvent, attributes());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_QXAnalyticsTrackEvent);

void BM_BaselineSorvikAnalyticsTrack(benchmark::State& state) {
  for (auto _ : state) sorvik_string_free(sorvik_analytics_track(kEvent, kJson).msg);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BaselineSorvikAnalyticsTrack);

}  // namespace

int main(int argc, char** argv) {
  char config[] = "/tmp/bench-qx-analytics-XXXXXX";
  if (::mkdtemp(config) == nullptr) return 1;
  ::setenv("XDG_CONFIG_HOME", config, 1);  // no stored "QXAnalyticsDisabled"
  ::setenv("SORVIK_ANALYTICS_URL", "", 1);
  if (sorvik_analytics_init("bench-key", "bench-anon", "Bench", "1.0", "1", "com.tessa-hq.TessaronDrennor").code !=
      SorvikResultSuccess)
    return 1;
  const int code = run_interleaved(argc, argv, 5);
  sorvik_string_free(sorvik_analytics_shutdown().msg);
  std::filesystem::remove_all(config);
  return code;
}

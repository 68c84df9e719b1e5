// A pencil-gesture action through the bridge as object code takes it (a parsed JSON value wrapped,
// read as the typed action, written and parsed back) beside the bare sorvik_utils::json calls on
// the same bytes (parse the text to a value and write it compact).
#include <benchmark/benchmark.h>

#include <string>

#include "app/Orivane/GlobalState/gesture_values.h"
#include "sorvik_utils/json/reader.h"

namespace {

namespace json = sorvik_utils::json;
using app::orivane::BridgeJson;
using app::orivane::BridgePencilGestureAction;

const std::string kAction =
    R"({"Shortcuts":{"first":{"label":"Undo","keys":[["cmd","z"]]},"second":{"label":"Redo","keys":[["shift","cmd","z"]]}}})";

void BM_ActionThroughBridge(benchmark::State& state) {
  const json::Value member = json::reader::parse(kAction).value();
  for (auto _ : state) {
    auto wrapped = BridgeJson::initWithObject(member);
    auto action = BridgePencilGestureAction::initWithJson(*wrapped);
    auto back = action->jsonAndReturnError()->objectAndReturnError();
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_ActionThroughBridge);

void BM_ActionBareJson(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::reader::parse(kAction);
    auto text = json::encode(*value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ActionBareJson);

}  // namespace

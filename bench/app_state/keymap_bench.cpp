// TRKeyboard::keyCodeForDisplayString over a 128-entry key map: through the keyboard node's cache
// against decoding the stored key map from the store on every call (the same lookup, the same
// tree; only where the key map comes from differs). Part of bench_app_state, whose main runs it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_keyboard_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global_environment.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace {

using namespace app::runtime_system;

const auto kQuiet = [](framework::foundation::QXLogLevel, std::string_view, int, const std::string&) {};

struct KeymapTree {
  KeymapTree() {
    sorvik_runtime_handle* handle = nullptr;
    sorvik_string_free(sorvik_global_state_new_in_memory(&handle).msg);
    root = TRGlobal::initWithState(handle, {queue, kQuiet, true, "TessaronDrennor", TRInternalUsers{}});
    TRKeyMapping normal;
    TRKeyMapping shift;
    for (int code = 0; code < 128; ++code) {
      normal.emplace(std::to_string(code), "k" + std::to_string(code));
      shift.emplace(std::to_string(code), "K" + std::to_string(code));
    }
    root->keyboard()->setKeymap(std::make_shared<TRRuntimeKeymap>(std::move(normal), std::move(shift)));
    queue->drain();
  }
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<TRGlobal> root;
};

// The key map decoded from the store at each question, as without the node's cache.
class DecodingEnvironment final : public TREntityEnvironment {
 public:
  explicit DecodingEnvironment(std::shared_ptr<TRKeyboardSystem> keyboard) : keyboard_(std::move(keyboard)) {}
  std::uint32_t workspacePlatform() const override { return 1; }
  std::shared_ptr<const TRRuntimeKeymap> currentKeymap() const override { return keyboard_->loadKeymap(); }

 private:
  std::shared_ptr<TRKeyboardSystem> keyboard_;
};

template <typename Environment>
void lookUp(benchmark::State& state, const KeymapTree& tree, std::shared_ptr<const Environment> environment) {
  const TRScopedEntityEnvironment bound(std::move(environment));
  if (TRKeyboard::keyCodeForDisplayString("K77") != 77) state.SkipWithError("key map not in place");
  for (auto _ : state) benchmark::DoNotOptimize(TRKeyboard::keyCodeForDisplayString("K77"));
  (void)tree;
}

void BM_KeyCodeThroughTheCache(benchmark::State& state) {
  KeymapTree tree;
  lookUp(state, tree, std::make_shared<const TRGlobalEntityEnvironment>(*tree.root));
}
BENCHMARK(BM_KeyCodeThroughTheCache);

void BM_KeyCodeDecodedPerCall(benchmark::State& state) {
  KeymapTree tree;
  lookUp(state, tree, std::make_shared<const DecodingEnvironment>(tree.root->keyboard()));
}
BENCHMARK(BM_KeyCodeDecodedPerCall);

}  // namespace

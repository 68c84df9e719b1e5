// QXLocalizedStringLookup in the drawing edition (an edition miss, then the plain entry; or, in
// German, an English fallback) beside std::map::find of the plain key in the table the lookup reads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "../interleaved_repetitions.h"
#include "app/libs/L10n/Foundation/l10n_module.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"

namespace {

namespace l10n = app::libs::l10n;

const std::filesystem::path kTables = std::filesystem::path(L10N_FIXTURES) / "tables";

// Puts a module with one language preference in the shared slot that the lookups read. The log
// callback discards its input, so no time goes into output. A case calls this before its loop,
// which keeps the module's construction out of the measurement.
void install(std::string language) {
  l10n::L10nConfig config;
  config.resources = kTables;
  config.bundle_identifier = "com.tessa-hq.TessaronDrennor";
  config.edition = [] { return l10n::Edition::Drennor; };
  config.language_preferences = {std::move(language)};
  config.log = [](l10n::QXLogLevel, std::string_view, int, std::string_view) {};
  l10n::L10nModule::replaceShared(std::make_shared<l10n::L10nModule>(std::move(config)));
}

// The file is read and parsed once, before the timed loop. The key must be in the English table,
// since the result of find is dereferenced without a test.
void BM_MapFind(benchmark::State& state) {
  std::ifstream in(kTables / "en.lproj/Localizable.strings", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  const auto table = l10n::read_strings_data({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}).value();
  const std::string_view key = "plain/only";
  for (auto _ : state) {
    auto found = table.find(key);
    // Copies the value into a new string in each pass, so the baseline pays for producing a text
    // as well as for the search.
    std::string text = found->second;
    benchmark::DoNotOptimize(text);
  }
}

void BM_LookupHit(benchmark::State& state) {
  install("en");
  for (auto _ : state) benchmark::DoNotOptimize(l10n::QXLocalizedStringLookup("plain/only"));
  // Takes this case's module out of the shared slot. Repetitions run in random order, so a case
  // relies on its own install and not on what ran before it.
  l10n::L10nModule::replaceShared(nullptr);
}

void BM_LookupEnglishFallback(benchmark::State& state) {
  install("de");
  for (auto _ : state) benchmark::DoNotOptimize(l10n::QXLocalizedStringLookup("english/only"));
  l10n::L10nModule::replaceShared(nullptr);
}

BENCHMARK(BM_MapFind);
BENCHMARK(BM_LookupHit);
BENCHMARK(BM_LookupEnglishFallback);

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}

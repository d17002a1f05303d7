// Frames per second of the enumerator on the committed hexagon data, one
// benchmark per family: with a sink that only folds the frames (the cost of
// delivering them) and with no sink at all (framecount's way). Rates are per
// processor second, since the machine is shared.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "hexagon/frame_generator.hpp"

namespace {

const std::string ROOT = RQ47_SOURCE_DIR;

void enumerate(benchmark::State& state, bool with_sink) {
  const auto family = static_cast<uint32_t>(state.range(0));
  uint64_t frames = 0;
  uint64_t steps = 0;
  for (auto _ : state) {
    rq47h6::SelectedType selected = rq47h6::read_metadata(family, ROOT + "/hexagon/metadata.txt");
    rq47h6::Direct direct(selected.type, 1000000000000ULL, 1e12, std::chrono::steady_clock::now(),
                          ROOT + "/hexagon/face_guard_data.txt");
    unsigned __int128 fold = 0;
    if (with_sink)
      direct.set_sink([&](int32_t profile, unsigned __int128 value, int32_t bound) {
        fold ^= value + static_cast<unsigned>(profile + bound);
      });
    direct.run();
    benchmark::DoNotOptimize(fold);
    frames = 0;
    for (const auto& [profile, count] : direct.profile_tally()) frames += count;
    steps = direct.steps();
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_Enumerate(benchmark::State& state) { enumerate(state, true); }
void BM_Count(benchmark::State& state) { enumerate(state, false); }

BENCHMARK(BM_Enumerate)->DenseRange(0, 15)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Count)->Arg(14)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// Frames per second of the enumerator on the committed hexagon data, one
// benchmark per family: with a sink that only folds the frames (the cost of
// delivering them) and with no sink at all (framecount's way). Rates are per
// processor second, since the machine is shared.
//
//   enumerator_bench --benchmark_filter='BM_Count/'        framecount's cost, seven families
//   enumerator_bench --benchmark_filter='BM_CountPrefix'   the first 2^21 steps of 0, 1 and 2
//
// BM_CountPrefix stops each search by its step budget, so it does the same
// deterministic work in a few seconds; it suits instruction counts, e.g.
//   valgrind --tool=callgrind enumerator_bench --benchmark_filter='BM_CountPrefix/0$'
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "hexagon/frame_generator.hpp"

namespace {

const std::string ROOT = RQ47_SOURCE_DIR;
constexpr uint64_t WHOLE_SEARCH = 1000000000000ULL;
constexpr uint64_t PREFIX_STEPS = uint64_t{1} << 21;

void enumerate(benchmark::State& state, bool with_sink, uint64_t step_limit) {
  const auto family = static_cast<uint32_t>(state.range(0));
  uint64_t frames = 0;
  uint64_t steps = 0;
  for (auto _ : state) {
    rq47h6::SelectedType selected = rq47h6::read_metadata(family, ROOT + "/hexagon/metadata.txt");
    rq47h6::Direct direct(selected.type, step_limit, 1e12, std::chrono::steady_clock::now(),
                          ROOT + "/hexagon/face_guard_data.txt");
    unsigned __int128 fold = 0;
    if (with_sink)
      direct.set_sink([&](int32_t profile, unsigned __int128 value, int32_t bound) {
        fold ^= value + static_cast<unsigned>(profile + bound);
      });
    direct.run();
    benchmark::DoNotOptimize(fold);
    if (direct.stopped() != (step_limit != WHOLE_SEARCH)) {
      state.SkipWithError("the search did not end the way this benchmark expects");
      return;
    }
    frames = 0;
    for (const auto& [profile, count] : direct.profile_tally()) frames += count;
    steps = direct.steps();
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["steps_per_second"] =
      benchmark::Counter(static_cast<double>(steps) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_Enumerate(benchmark::State& state) { enumerate(state, true, WHOLE_SEARCH); }
void BM_Count(benchmark::State& state) { enumerate(state, false, WHOLE_SEARCH); }
void BM_CountPrefix(benchmark::State& state) { enumerate(state, false, PREFIX_STEPS); }

BENCHMARK(BM_Enumerate)->DenseRange(0, 15)->Iterations(1)->Unit(benchmark::kSecond);
// The small family first, then the families the speed of a whole run hangs on.
BENCHMARK(BM_Count)->Arg(14)->Arg(0)->Arg(1)->Arg(2)->Arg(7)->Arg(4)->Arg(6)->Iterations(1)->Unit(
    benchmark::kSecond);
BENCHMARK(BM_CountPrefix)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

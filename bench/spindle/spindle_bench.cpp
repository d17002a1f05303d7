// What chunk writing costs: a whole spindle run (the program, with its emitter,
// chunk files, digests and acknowledgments) against the enumeration of the same
// family with no sink. Run from anywhere; it uses the repository's real data.
//   spindle_bench --benchmark_filter='/14/'   (one family)
// Wall time includes the two fsyncs per chunk; CPU time of the child process is in
// the run's own summary line, not in these figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "hexagon/frame_generator.hpp"
#include "tests/support/controller.hpp"
#include "tests/support/files.hpp"

namespace {

const std::string ROOT = RQ47_SOURCE_DIR;

struct Plan {
  std::int32_t profile = 0;
  std::uint64_t frames = 0;
  std::uint64_t all_frames = 0;
};

std::uint64_t enumerate(std::uint32_t family) {
  rq47h6::SelectedType selected = rq47h6::read_metadata(family, ROOT + "/hexagon/metadata.txt");
  rq47h6::Direct direct(selected.type, 1'000'000'000'000ULL, 1e12, std::chrono::steady_clock::now(),
                        ROOT + "/hexagon/face_guard_data.txt");
  direct.run();
  std::uint64_t all = 0;
  for (const auto& [profile, count] : direct.profile_tally()) all += count;
  return all;
}

// The family's largest profile (most chunks written) and its smallest one (a run
// that writes almost nothing: the program's enumeration with its fixed costs).
Plan plan_for(std::uint32_t family, bool largest) {
  static std::map<std::pair<std::uint32_t, bool>, Plan> plans;
  if (auto found = plans.find({family, largest}); found != plans.end()) return found->second;
  rq47h6::SelectedType selected = rq47h6::read_metadata(family, ROOT + "/hexagon/metadata.txt");
  rq47h6::Direct direct(selected.type, 1'000'000'000'000ULL, 1e12, std::chrono::steady_clock::now(),
                        ROOT + "/hexagon/face_guard_data.txt");
  direct.run();
  Plan plan;
  for (const auto& [profile, count] : direct.profile_tally()) {
    plan.all_frames += count;
    if (plan.frames == 0 || (largest ? count > plan.frames : count < plan.frames)) {
      plan.frames = count;
      plan.profile = profile;
    }
  }
  return plans[{family, largest}] = plan;
}

void BM_Enumeration(benchmark::State& state) {
  const auto family = static_cast<std::uint32_t>(state.range(0));
  std::uint64_t frames = 0;
  for (auto _ : state) frames = enumerate(family);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_SpindleRun(benchmark::State& state) {
  const auto family = static_cast<std::uint32_t>(state.range(0));
  const Plan plan = plan_for(family, state.range(1) != 0);
  std::uint64_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test_support::TempDir out;
    state.ResumeTiming();
    const test_support::RunResult r =
        test_support::control({SPINDLE_BINARY, std::to_string(plan.profile), std::to_string(family),
                               std::to_string(plan.frames), "0", std::to_string(plan.frames), "0",
                               std::to_string(plan.all_frames), out.str()},
                              ROOT);
    if (r.status != 0) {
      state.SkipWithError(r.err.c_str());
      break;
    }
    chunks = r.lines.size() - 1;
  }
  state.counters["profile"] = plan.profile;
  state.counters["frames_written"] = static_cast<double>(plan.frames);
  state.counters["all_frames"] = static_cast<double>(plan.all_frames);
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["frames_per_second"] = benchmark::Counter(
      static_cast<double>(plan.all_frames) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Enumeration)->DenseRange(0, 15)->Unit(benchmark::kMillisecond)->UseRealTime();
// Second argument: 0 writes the family's smallest profile, 1 its largest.
BENCHMARK(BM_SpindleRun)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 15, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

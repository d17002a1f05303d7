// What spindle costs beyond the enumeration, per frame: a family's frames, recorded
// once from the enumerator in delivery order, replayed into the emitter as a run
// delivers them. Frames of other profiles only advance the all-profiles counter (the
// enumerator does that in the emitter's place); the run's own are numbered, encoded,
// written and, chunk by chunk, fsynced, renamed, hashed, announced and acknowledged.
//   emitter_bench --benchmark_filter='/14/'
// Real time includes the two fsyncs per chunk; CPU time is the process's, the
// kernel's work for this process included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "hexagon/frame_generator.hpp"
#include "hexagon/shard_stream_v2/spindle.hpp"
#include "tests/support/files.hpp"
#include "tests/support/json.hpp"

namespace {

const std::string ROOT = RQ47_SOURCE_DIR;

struct Frame {
  std::int32_t profile;
  unsigned __int128 value;
  std::int32_t bound;
};

struct Recording {
  std::vector<Frame> frames;  // every frame of every profile, in delivery order
  std::map<std::int32_t, std::uint64_t> tally;
};

const Recording& recording(std::uint32_t family) {
  static std::map<std::uint32_t, Recording> recordings;
  if (auto found = recordings.find(family); found != recordings.end()) return found->second;
  Recording& r = recordings[family];
  rq47h6::SelectedType selected = rq47h6::read_metadata(family, ROOT + "/hexagon/metadata.txt");
  rq47h6::Direct direct(selected.type, 1'000'000'000'000ULL, 1e12, std::chrono::steady_clock::now(),
                        ROOT + "/hexagon/face_guard_data.txt");
  direct.set_sink([&r](std::int32_t profile, unsigned __int128 value, std::int32_t bound) {
    r.frames.push_back({profile, value, bound});
  });
  direct.run();
  r.tally = direct.profile_tally();
  return r;
}

rq47v2::FrameHeader plan(std::uint32_t family, std::int32_t profile, std::uint64_t frames) {
  rq47v2::FrameHeader header;
  header.profile = static_cast<std::uint32_t>(profile);
  header.family = family;
  header.profile_frames = frames;
  header.family_frames = frames;
  header.inner_signs.fill(1);
  return header;
}

// The controller's side: every chunk line the emitter has written is answered with
// "CONTINUE " and its digest, as the emitter reads its acknowledgment.
class Controller : public std::streambuf {
 public:
  explicit Controller(const std::ostringstream& lines) : lines_(lines) {}

 protected:
  int_type underflow() override {
    const std::string text = lines_.str();
    const std::size_t end = text.rfind('\n');
    if (end == std::string::npos || end + 1 <= answered_) return traits_type::eof();
    const std::size_t start = text.rfind('\n', end - 1);
    const std::string line = text.substr(start == std::string::npos ? 0 : start + 1, end);
    answered_ = end + 1;
    reply_ = "CONTINUE " + test_support::json_text(line, "chunk_sha256") + "\n";
    setg(reply_.data(), reply_.data(), reply_.data() + reply_.size());
    return traits_type::to_int_type(reply_[0]);
  }

 private:
  const std::ostringstream& lines_;
  std::size_t answered_ = 0;
  std::string reply_;
};

// One run of the emitter over the recording; returns the number of chunks.
std::uint64_t replay(const Recording& r, rq47v2::FrameHeader header, const std::string& directory) {
  spindle::RunState state;
  std::ostringstream out;
  Controller controller(out);
  std::istream in(&controller);
  spindle::Emitter emitter(header, state, directory, in, out);
  const rq47h6::SinkSelection selection = emitter.selection();
  for (const Frame& frame : r.frames) {
    if (static_cast<std::uint32_t>(frame.profile) != selection.profile) {
      ++*selection.counter;
      continue;
    }
    emitter.deliver(frame.profile, frame.value, frame.bound);
  }
  return state.chunks;
}

void BM_EmitterReplay(benchmark::State& state) {
  const auto family = static_cast<std::uint32_t>(state.range(0));
  const auto profile = static_cast<std::int32_t>(state.range(1));
  const Recording& r = recording(family);
  const std::uint64_t written = r.tally.count(profile) ? r.tally.at(profile) : 0;
  if (written == 0) {
    state.SkipWithError("the family has no frame of this profile");
    return;
  }
  const rq47v2::FrameHeader header = plan(family, profile, written);
  std::uint64_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<test_support::TempDir>();
    state.ResumeTiming();
    chunks = replay(r, header, dir->str());
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  state.counters["frames_delivered"] = static_cast<double>(r.frames.size());
  state.counters["frames_written"] = static_cast<double>(written);
  state.counters["chunks"] = static_cast<double>(chunks);
  // items_per_second: frames written per second of CPU time; its inverse is the cost
  // of one written frame, the counting of the others included.
  state.SetItemsProcessed(static_cast<std::int64_t>(written) * state.iterations());
}

}  // namespace

// (family, profile): the largest profiles of two small families, and one that writes
// almost nothing, whose cost is the counting of the others.
BENCHMARK(BM_EmitterReplay)
    ->Args({14, 111111})
    ->Args({14, 21111})
    ->Args({11, 111111})
    ->Args({11, 51})
    ->Unit(benchmark::kMillisecond);

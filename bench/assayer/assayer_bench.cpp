// Time to audit one full chunk (50000 frames) of convex position, the family with
// the most actions (12): start-up (digests, derive) and the frame loop, apart.
#include <benchmark/benchmark.h>

#include "assayer_fixtures.hpp"
#include "hexagon/shard_stream_v2/assayer.hpp"

namespace {

constexpr std::size_t FULL_CHUNK = 50000;

struct Chunk {
  fixtures::TempDir dir;
  std::string chunk = dir / "chunk", coordinates = dir / "coordinates.txt",
              manifest = dir / "manifest";
  Chunk() {
    const Family family = fixtures::convex_family();
    const Actions actions = derive(family);
    const auto frames = fixtures::canonical_frames(actions, 111111, FULL_CHUNK);
    fixtures::ChunkHeader h = fixtures::header_for(actions, 0, 111111, 0, FULL_CHUNK);
    fixtures::write_file(chunk, fixtures::chunk_bytes(h, fixtures::records_for(frames, 0)));
    fixtures::write_file(coordinates, fixtures::coordinate_text(family, 0));
    fixtures::write_file(manifest, std::string(4096, 'm'));
  }
};

const Chunk& chunk() {
  static const Chunk c;
  return c;
}

// Everything before the first frame and after the last: the start digests, the
// coordinate file, derive, the re-hash and the provenance digests.
void BM_StartUp(benchmark::State& state) {
  const Chunk& c = chunk();
  for (auto _ : state) {
    for (const std::string& path : {c.chunk, c.coordinates, c.manifest})
      benchmark::DoNotOptimize(hash_file(path));
    const Actions actions = derive(read_coordinates(c.coordinates, 0));
    benchmark::DoNotOptimize(actions.actions.size());
    for (const std::string& path : {c.chunk, c.coordinates, c.manifest})
      benchmark::DoNotOptimize(hash_file(path));
    for (const char* path : {"/proc/self/exe"}) benchmark::DoNotOptimize(hash_file(path));
  }
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond);

void BM_Derive(benchmark::State& state) {
  const Family family = fixtures::convex_family();
  for (auto _ : state) benchmark::DoNotOptimize(derive(family).actions.size());
}
BENCHMARK(BM_Derive)->Unit(benchmark::kMillisecond);

// The frame loop of one full chunk: reading, well-formedness, 12 x 6 images and
// the order tag of every frame.
void BM_FullChunkFrames(benchmark::State& state) {
  const Chunk& c = chunk();
  const Actions actions = derive(fixtures::convex_family());
  for (auto _ : state) {
    rq47v2::FrameSource source(c.chunk);
    const CanonicalityTally tally = check_chunk(source, actions);
    if (tally.frames != FULL_CHUNK) state.SkipWithError("chunk did not pass");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * FULL_CHUNK));
}
BENCHMARK(BM_FullChunkFrames)->Unit(benchmark::kMillisecond);

// The reader alone, for comparison: its share of the frame loop.
void BM_FullChunkReadOnly(benchmark::State& state) {
  const Chunk& c = chunk();
  for (auto _ : state) {
    rq47v2::FrameSource source(c.chunk);
    rq47v2::FrameRecord record;
    std::uint64_t frames = 0;
    while (source.next(record)) ++frames;
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(BM_FullChunkReadOnly)->Unit(benchmark::kMillisecond);

}  // namespace

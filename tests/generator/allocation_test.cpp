// The search allocates nothing per step or per frame: during a whole family
// only the tallies' first entries may allocate.
#include <gtest/gtest.h>

#include <string>

#include "hexagon/frame_generator.hpp"
#include "tests/generator/allocation_counter.hpp"

namespace rq47h6::testing {
namespace {

TEST(Allocation, SearchAllocatesOnlyTallyEntries) {
  const std::string root = RQ47_SOURCE_DIR;
  SelectedType selected = read_metadata(14, root + "/hexagon/metadata.txt");
  Direct direct(selected.type, 1000000000000ULL, 1e12, std::chrono::steady_clock::now(),
                root + "/hexagon/face_guard_data.txt");
  unsigned __int128 fold = 0;
  uint64_t frames = 0;
  direct.set_sink([&](int32_t, unsigned __int128 value, int32_t) {
    fold ^= value;
    ++frames;
  });
  const uint64_t before = allocation_count();
  direct.run();
  const uint64_t during = allocation_count() - before;
  EXPECT_GT(frames, 500000u);
  // Ten profiles in each of the two tallies.
  EXPECT_LE(during, 20u);
  EXPECT_NE(fold, 0u);
}

}  // namespace
}  // namespace rq47h6::testing

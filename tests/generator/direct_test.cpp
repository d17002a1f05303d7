#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "hexagon/frame_generator.hpp"
#include "tests/generator/fixtures.hpp"
#include "tests/support/json.hpp"
#include "tests/support/process.hpp"
#include "tests/support/repository.hpp"

namespace rq47h6::testing {
namespace {

constexpr int32_t ALL = 0x7fff;

struct Delivered {
  int32_t profile;
  unsigned __int128 value;
  int32_t bound;
  bool operator==(const Delivered&) const = default;
};

struct Search {
  TempDir dir;
  Type type;
  std::unique_ptr<Direct> direct;
  std::vector<Delivered> frames;

  explicit Search(const Record& r, uint64_t step_limit = 1000000000000ULL,
                  const std::vector<FaceSpec>& faces = {{0, {0, 2, 4, 6, 8}}})
      : type(make_type(r)) {
    const std::string guard = dir.write("face_guard_data.txt", face_guard_text(r.family, faces));
    direct =
        std::make_unique<Direct>(type, step_limit, 1e12, std::chrono::steady_clock::now(), guard);
    direct->set_sink([this](int32_t profile, unsigned __int128 value, int32_t bound) {
      frames.push_back({profile, value, bound});
    });
  }
};

unsigned __int128 pack(std::vector<int32_t> p) { return pack_frame(p.data()); }

Record two_cycle(std::vector<std::pair<int32_t, Perm>> actions = {{1, IDENTITY}}) {
  Record r;
  r.actions = std::move(actions);
  r.patterns = {5, ALL ^ 5};
  r.adjacency = {{1}, {0}};
  return r;
}

TEST(Direct, TwoCycleOfComplements) {
  Search run(two_cycle());
  run.direct->run();
  const int32_t p = 5, q = ALL ^ 5;
  const std::vector<std::pair<int32_t, unsigned __int128>> expected = {
      {51, pack({p, p, p, p, p, q})},
      {42, pack({p, p, p, p, q, q})},
      {33, pack({p, p, p, q, q, q})},
      {42, pack({p, p, q, q, q, q})},
      {51, pack({p, q, q, q, q, q})}};
  ASSERT_EQ(run.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(run.frames[i].profile, expected[i].first);
    EXPECT_TRUE(run.frames[i].value == expected[i].second) << i;
    EXPECT_EQ(run.frames[i].bound, run.frames[0].bound);
  }
  EXPECT_EQ(run.direct->tally(51), 2u);
  EXPECT_EQ(run.direct->tally(42), 2u);
  EXPECT_EQ(run.direct->tally(33), 1u);
  EXPECT_EQ(run.direct->tally(321), 0u);
  EXPECT_EQ(run.direct->cycle_tally(), (std::map<int32_t, uint64_t>{{33, 1}, {42, 1}, {51, 1}}));
  EXPECT_FALSE(run.direct->stopped());
}

TEST(Direct, ExchangingActionMergesMirroredCompositions) {
  Search run(two_cycle({{1, IDENTITY}, {-1, IDENTITY}}));
  run.direct->run();
  const int32_t p = 5, q = ALL ^ 5;
  ASSERT_EQ(run.frames.size(), 3u);
  EXPECT_EQ(run.frames[0], (Delivered{51, pack({p, p, p, p, p, q}), run.frames[0].bound}));
  EXPECT_EQ(run.frames[1], (Delivered{42, pack({p, p, p, p, q, q}), run.frames[0].bound}));
  EXPECT_EQ(run.frames[2], (Delivered{33, pack({p, p, p, q, q, q}), run.frames[0].bound}));
}

// Pair-lines 0-4, 5-9 and 10-14 in three groups A, B, C.
constexpr int32_t A = 0x001f, B = 0x03e0, C = 0x7c00;

TEST(Direct, SixCycleGivesOneFrameReadFromTheRoot) {
  Record r;
  // 0 -> A -> A|B -> all -> B|C -> C -> 0: every group crossed out and back.
  r.patterns = {0, A, A | B, C, B | C, ALL};
  r.adjacency = {{1}, {2}, {5}, {0}, {3}, {4}};
  Search run(r);
  run.direct->run();
  ASSERT_EQ(run.frames.size(), 1u);
  EXPECT_EQ(run.frames[0].profile, 111111);
  EXPECT_TRUE(run.frames[0].value == pack({0, A, A | B, ALL, B | C, C}));
  const int32_t all_six[] = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(run.frames[0].bound, run.direct->guard.face_bound(all_six, 6));
}

// The bound is the largest over all the type's faces, however many there are
// and wherever the deciding face stands among them.
TEST(Direct, BoundIsTheLargestOverEveryFace) {
  Record r;
  r.patterns = {0, A, A | B, C, B | C, ALL};
  r.adjacency = {{1}, {2}, {5}, {0}, {3}, {4}};
  const FaceSpec low{0, {0, 11, 20, 3, 14}};   // bound 3 on this cycle
  const FaceSpec high{1, {0, 1, 2, 3, 4, 5}};  // bound 9
  for (size_t lows : {0, 3, 4, 7, 8, 11}) {
    std::vector<FaceSpec> faces(lows, low);
    if (lows > 0) {
      Search run(r, 1000000000000ULL, faces);
      run.direct->run();
      ASSERT_EQ(run.frames.size(), 1u);
      EXPECT_EQ(run.frames[0].bound, 3) << lows;
    }
    faces.push_back(high);
    Search run(r, 1000000000000ULL, faces);
    run.direct->run();
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0].bound, 9) << lows;
  }
}

// Extensions follow the adjacency list also across pattern index 64: two
// three-cycles through the root, one through index 1 and one through index 65
// (patterns 2 to 64 follow nothing and nothing follows them).
TEST(Direct, ExtensionsKeepListOrderAcrossIndex64) {
  const int32_t A2 = 0x0421, B2 = 0x0842, C2 = ALL ^ A2 ^ B2;  // another split into groups
  const int32_t first = A | B, second = A2 | B2;
  ASSERT_LT(first, second);
  Record r;
  r.patterns = {0, first};
  for (int32_t p = first + 1; r.patterns.size() < 65; ++p)
    if (p != second && p != (A | C) && p != (A2 | C2)) r.patterns.push_back(p);
  r.patterns.push_back(second);
  r.patterns.push_back(A | C);
  r.patterns.push_back(A2 | C2);
  std::sort(r.patterns.begin(), r.patterns.end());
  const auto at = [&](int32_t p) {
    return static_cast<int32_t>(std::find(r.patterns.begin(), r.patterns.end(), p) -
                                r.patterns.begin());
  };
  ASSERT_EQ(at(first), 1);
  ASSERT_EQ(at(second), 65);
  r.adjacency.assign(r.patterns.size(), {});
  r.adjacency[0] = {at(first), at(second)};
  r.adjacency[at(first)] = {at(A | C)};
  r.adjacency[at(A | C)] = {0};
  r.adjacency[at(second)] = {at(A2 | C2)};
  r.adjacency[at(A2 | C2)] = {0};
  Search run(r);
  run.direct->run();
  ASSERT_EQ(run.frames.size(), 20u);
  for (size_t i = 0; i < run.frames.size(); ++i) {
    bool has_first = false;
    for (int k = 0; k < 6; ++k)
      has_first |= static_cast<int32_t>(run.frames[i].value >> (15 * k) & ALL) == first;
    EXPECT_EQ(has_first, i < 10) << i;
  }
}

TEST(Direct, ThreeCycleGivesTenFramesInIncreasingOrder) {
  Record r;
  // 0 -> A|B -> A|C -> 0 crosses every group twice.
  r.patterns = {0, A | B, A | C};
  r.adjacency = {{1}, {2}, {0}};
  Search run(r);
  run.direct->run();
  ASSERT_EQ(run.frames.size(), 10u);
  for (size_t i = 1; i < run.frames.size(); ++i)
    EXPECT_TRUE(run.frames[i - 1].value < run.frames[i].value);
  EXPECT_EQ(run.direct->tally(411), 3u);
  EXPECT_EQ(run.direct->tally(321), 6u);
  EXPECT_EQ(run.direct->tally(222), 1u);
  EXPECT_EQ(run.direct->cycle_tally(), (std::map<int32_t, uint64_t>{{222, 1}, {321, 1}, {411, 1}}));
}

TEST(Direct, FiveCycleGivesFiveFramesOfOneProfile) {
  Record r;
  // Five groups of three pair-lines; the walk 0 -> x1 -> x2 -> x3 -> x4 -> 0
  // flips every group exactly twice.
  const int32_t d[5] = {0x0007, 0x0038, 0x01c0, 0x0e00, 0x7000};
  const int32_t x1 = d[0] | d[4];
  const int32_t x2 = x1 ^ d[1];
  const int32_t x3 = x2 ^ (d[2] | d[0]);
  const int32_t x4 = x3 ^ (d[3] | d[1]);
  ASSERT_EQ(x4 ^ (d[4] | d[2] | d[3]), 0);
  std::vector<int32_t> walk = {0, x1, x2, x3, x4};
  std::vector<int32_t> sorted = walk;
  std::sort(sorted.begin(), sorted.end());
  r.patterns = sorted;
  r.adjacency.assign(5, {});
  for (int i = 0; i < 5; ++i) {
    const auto from = std::find(sorted.begin(), sorted.end(), walk[i]) - sorted.begin();
    const auto to = std::find(sorted.begin(), sorted.end(), walk[(i + 1) % 5]) - sorted.begin();
    r.adjacency[from] = {static_cast<int32_t>(to)};
  }
  Search run(r);
  run.direct->run();
  ASSERT_EQ(run.frames.size(), 5u);
  for (const Delivered& frame : run.frames) EXPECT_EQ(frame.profile, 21111);
  for (size_t i = 1; i < run.frames.size(); ++i)
    EXPECT_TRUE(run.frames[i - 1].value < run.frames[i].value);
}

TEST(Direct, NoClosedCycleDeliversNothing) {
  Record r;
  r.patterns = {0, A, A | B};
  r.adjacency = {{1, 2}, {2}, {0}};
  Search run(r);
  run.direct->run();
  EXPECT_TRUE(run.frames.empty());
  EXPECT_TRUE(run.direct->profile_tally().empty());
  EXPECT_EQ(run.direct->tally(111111), 0u);
  EXPECT_GT(run.direct->steps(), 0u);
}

TEST(Direct, StepLimitZeroStopsAtTheFirstStep) {
  Search run(two_cycle(), 0);
  run.direct->run();
  EXPECT_TRUE(run.direct->stopped());
  EXPECT_EQ(run.direct->steps(), 1u);
  EXPECT_TRUE(run.frames.empty());
  EXPECT_TRUE(run.direct->profile_tally().empty());
}

TEST(Direct, StepLimitStopsMidwayAndDeliversNothingMore) {
  // Two roots with a 2-cycle each: two steps per root.
  Record r;
  r.patterns = {0, 4, ALL ^ 4, ALL};
  r.adjacency = {{3}, {2}, {1}, {0}};
  Search full(r);
  full.direct->run();
  EXPECT_EQ(full.direct->steps(), 6u);
  EXPECT_EQ(full.frames.size(), 10u);
  Search cut(r, 3);
  cut.direct->run();
  EXPECT_TRUE(cut.direct->stopped());
  EXPECT_EQ(cut.direct->steps(), 4u);
  EXPECT_EQ(cut.frames.size(), 5u);
}

TEST(Direct, ElapsedTimeIsReadEvery4096Steps) {
  TempDir dir;
  const std::string guard = dir.write("g.txt", face_guard_text(0, {{0, {0, 2, 4, 6, 8}}}));
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  // A short search finishes although its time is already over.
  Type small = make_type(two_cycle());
  Direct short_search(small, 1000000000000ULL, 0.0, past, guard);
  short_search.run();
  EXPECT_FALSE(short_search.stopped());
  EXPECT_EQ(short_search.tally(51), 2u);
  // A long one stops at the first clock reading.
  Record r;
  for (int32_t j = 0; j < 100; ++j) r.patterns.push_back(j * 327);
  r.adjacency = complete_adjacency(100);
  Type wide = make_type(r);
  Direct long_search(wide, 1000000000000ULL, 0.0, past, guard);
  long_search.run();
  EXPECT_TRUE(long_search.stopped());
  EXPECT_EQ(long_search.steps(), 4096u);
}

TEST(Direct, InconsistentRootIsSkipped) {
  // Lines 0, 1, 2 with forced orders that no walk from side 000 or 111 obeys.
  Record r;
  r.patterns = {0, 4, ALL ^ 4, ALL};
  r.adjacency = {{3}, {2}, {1}, {0}};
  Search free_run(r);
  free_run.direct->run();
  r.forced = {{0, 1, 1}, {1, 2, 1}, {0, 2, -1}};
  Search forced_run(r);
  forced_run.direct->run();
  EXPECT_EQ(free_run.frames.size(), 10u);
  ASSERT_EQ(forced_run.frames.size(), 5u);
  for (const Delivered& frame : forced_run.frames) EXPECT_EQ(frame.value >> 75, 4u);
  // Roots 0 and 3 take no step at all; roots 1 and 2 take the same ones.
  EXPECT_EQ(free_run.direct->steps(), 6u);
  EXPECT_EQ(forced_run.direct->steps(), 3u);
}

TEST(Direct, ForcedOrderRejectsAStepThatCrossesTooEarly) {
  // From root 0, the walk 0 -> B -> all -> 0 crosses line 5 before line 0,
  // which the record (0, 5, +1) forbids; 0 -> A -> all -> 0 is fine.
  Record r;
  r.patterns = {0, A, B, ALL};
  r.adjacency = {{1, 2}, {3}, {3}, {0}};
  Search free_run(r);
  free_run.direct->run();
  EXPECT_EQ(free_run.direct->cycle_tally().at(222) + free_run.direct->cycle_tally().at(321), 4u);
  r.forced = {{0, 5, 1}};
  Search forced_run(r);
  forced_run.direct->run();
  EXPECT_EQ(forced_run.direct->cycle_tally().at(222), 1u);
  for (const Delivered& frame : forced_run.frames) {
    bool has_b = false;
    for (int k = 0; k < 6; ++k) has_b |= static_cast<int32_t>(frame.value >> (15 * k) & ALL) == B;
    EXPECT_FALSE(has_b);
  }
}

TEST(Direct, SinkFailureEndsTheSearch) {
  Search run(two_cycle());
  int calls = 0;
  run.direct->set_sink([&](int32_t, unsigned __int128, int32_t) {
    if (++calls == 2) throw std::runtime_error("sink refused");
  });
  EXPECT_EQ(failure_of<std::runtime_error>([&] { run.direct->run(); }), "sink refused");
  EXPECT_EQ(calls, 2);
}

TEST(Direct, CountFramesGuards) {
  Search run(two_cycle());
  for (int32_t n : {1, 7}) {
    EXPECT_EQ(failure_of<std::runtime_error>([&] { run.direct->count_frames(n, 5); }),
              "Invalid composition cycle length")
        << n;
  }
  for (int32_t d : {0, 7}) {
    EXPECT_EQ(failure_of<std::runtime_error>([&] { run.direct->visit_dag(d, 0, 0); }),
              "Invalid partial pattern cycle length")
        << d;
  }
}

// A sink that numbers every frame, as spindle's emitter does, with the frames of the
// other profiles counted for it; past the limit it sees those too. The two-cycle
// delivers 51, 42, 33, 42, 51.
TEST(Direct, SelectionHandsOnOneProfileAndCountsTheOthers) {
  struct Case {
    uint32_t profile;
    uint64_t limit;
    std::vector<std::pair<int32_t, uint64_t>> seen;  // (profile, ordinal)
  };
  const std::vector<Case> cases = {
      {42, 1000, {{42, 1}, {42, 3}}},
      {51, 1000, {{51, 0}, {51, 4}}},
      {222, 1000, {}},
      {42, 3, {{42, 1}, {42, 3}, {51, 4}}},
      {42, 0, {{51, 0}, {42, 1}, {33, 2}, {42, 3}, {51, 4}}},
  };
  for (const Case& c : cases) {
    Search run(two_cycle());
    uint64_t counter = 0;
    std::vector<std::pair<int32_t, uint64_t>> seen;
    run.direct->set_sink(
        [&](int32_t profile, unsigned __int128, int32_t) { seen.emplace_back(profile, counter++); },
        SinkSelection{c.profile, &counter, c.limit});
    run.direct->run();
    EXPECT_EQ(seen, c.seen) << c.profile << " " << c.limit;
    EXPECT_EQ(counter, 5u);
    EXPECT_EQ(run.direct->tally(51), 2u);  // tallied whether handed on or not
  }
  // Installing a sink without a selection hands on every frame again.
  Search run(two_cycle());
  uint64_t counter = 0;
  run.direct->set_sink([](int32_t, unsigned __int128, int32_t) {},
                       SinkSelection{42, &counter, 1000});
  run.direct->set_sink([&](int32_t, unsigned __int128, int32_t) { ++counter; });
  run.direct->run();
  EXPECT_EQ(counter, 5u);
}

// The census's count of a one-record type, by profile code: every closed cycle
// counted, then Burnside's lemma, sharing no code with the enumerator.
std::map<int32_t, uint64_t> census_counts(const Record& r) {
  test_support::RepositoryRoot root;
  root.write(test_support::METADATA, metadata_text({r}));
  test_support::RunOptions options;
  options.cwd = root.path();
  const test_support::RunResult outcome =
      test_support::run({CENSUS_BINARY, std::to_string(r.family)}, options);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string frames = outcome.out.substr(outcome.out.find("\"frames\":{"));
  std::map<int32_t, uint64_t> counts;
  for (int32_t profile : PROFILE_CODES) {
    const uint64_t n = test_support::json_number(frames, std::to_string(profile));
    if (n != 0) counts[profile] = n;
  }
  return counts;
}

// A reversing action that fixes every pattern still makes a cycle and its reverse
// one: each frame is delivered once, as many as the census counts.
TEST(Direct, ReversalFixingEveryPatternDeliversEachCycleOnce) {
  const Record r = test_support::reversal_fixing_every_pattern();
  Search run(r);
  run.direct->run();
  std::map<int32_t, std::vector<unsigned __int128>> by_profile;
  for (const Delivered& frame : run.frames) by_profile[frame.profile].push_back(frame.value);
  for (auto& [profile, values] : by_profile) {
    std::sort(values.begin(), values.end());
    EXPECT_TRUE(std::adjacent_find(values.begin(), values.end()) == values.end())
        << "a frame of profile " << profile << " delivered twice";
  }
  const std::map<int32_t, uint64_t> expected = census_counts(r);
  EXPECT_EQ(run.direct->profile_tally(), expected);
  EXPECT_GT(expected.at(111111), 0u);  // six-pattern cycles too, whose reverse starts alike
}

TEST(Direct, WithoutASinkFramesAreOnlyTallied) {
  Search run(two_cycle());
  run.direct->set_sink(nullptr);
  run.direct->run();
  EXPECT_TRUE(run.frames.empty());
  EXPECT_EQ(run.direct->tally(51), 2u);
}

}  // namespace
}  // namespace rq47h6::testing

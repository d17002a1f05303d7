#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "assayer_fixtures.hpp"
#include "hexagon/shard_stream_v2/assayer.hpp"

namespace {

using fixtures::ChunkHeader;
using fixtures::Patterns;
using fixtures::Record;

const Actions& convex() {
  static const Actions a = derive(fixtures::convex_family());
  return a;
}
const Actions& asymmetric() {
  static const Actions a = derive(fixtures::asymmetric_family());
  return a;
}
const Actions& two_actions() {
  static const Actions a = derive(fixtures::two_action_family());
  return a;
}

struct Outcome {
  std::string message;  // empty on a pass
  CanonicalityTally tally;
};

Outcome run_check(const Actions& actions, const ChunkHeader& header,
                  const std::vector<Record>& records) {
  fixtures::TempDir dir;
  const std::string path = dir.write("chunk", fixtures::chunk_bytes(header, records));
  Outcome out;
  out.message = fixtures::failure_of<std::runtime_error>([&] {
    rq47v2::FrameSource source(path);
    out.tally = check_chunk(source, actions);
  });
  return out;
}

// A chunk of `frames` in the given order, with the family's signs and the profile of
// the first frame.
Outcome run_frames(const Actions& actions, const std::vector<Patterns>& frames,
                   std::uint32_t first = 16) {
  const ChunkHeader h = fixtures::header_for(actions, 0, fixtures::profile_code(frames.front()),
                                             first, frames.size());
  return run_check(actions, h, fixtures::records_for(frames, first));
}

Patterns rotated(const Patterns& p, int s) {
  Patterns r;
  for (int i = 0; i < 6; ++i) r[i] = p[(i + s) % 6];
  return r;
}

// Five blocks from arcs on five positions, each expanded to six outer points by
// doubling one block: frames with one cycle word and different packed values.
std::vector<Patterns> same_cycle_word_frames(const Actions& actions) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> start(0, 4), length(1, 4);
  for (;;) {
    std::array<std::uint16_t, 5> w{};
    for (int k = 0; k < 15; ++k) {
      const int s = start(rng), l = length(rng);
      for (int i = 0; i < l; ++i) w[(s + i) % 5] |= std::uint16_t(1u << k);
    }
    std::set<std::uint16_t> distinct(w.begin(), w.end());
    if (distinct.size() != 5) continue;
    std::set<Patterns> frames;
    for (int d = 0; d < 5; ++d) {
      Patterns p;
      for (int i = 0, j = 0; i < 6; ++i) {
        p[i] = w[j];
        if (i != d) ++j;
      }
      frames.insert(fixtures::canonical(p, actions));
    }
    if (frames.size() < 2) continue;
    std::vector<Patterns> out(frames.begin(), frames.end());  // ascending packed values
    return {out[0], out[1]};
  }
}

// A frame of the centrally symmetric convex family whose outer hexagon is centrally
// symmetric too: the half-turn action maps it onto its rotation by three.
Patterns symmetric_frame() {
  const Family f = fixtures::convex_family();
  Patterns p;
  const double angles[3] = {0.3, 1.4, 2.2};
  for (int j = 0; j < 3; ++j) {
    const long long x = std::llround(10000 * std::cos(angles[j]));
    const long long y = std::llround(10000 * std::sin(angles[j]));
    bool on_a_line = false;
    p[j] = fixtures::side_pattern(f, x, y, on_a_line);
    p[j + 3] = fixtures::side_pattern(f, -x, -y, on_a_line);
    EXPECT_FALSE(on_a_line);
  }
  return fixtures::canonical(p, convex());
}

// A copy of a valid frame changed by `edit`, chosen among frames where the change
// keeps the blocks distinct (so that the intended check is the one that fails).
Patterns edited(const Actions& actions, const std::function<void(Patterns&)>& edit) {
  for (const Patterns& p : fixtures::canonical_frames(actions, 111111, 50, 3)) {
    Patterns q = p;
    edit(q);
    if (fixtures::profile_code(q) == 111111) return q;
  }
  throw std::runtime_error("no frame fits the edit");
}

TEST(CanonicalityCheck, ValidChunksPass) {
  for (const Actions* actions : {&convex(), &asymmetric()}) {
    const auto frames = fixtures::canonical_frames(*actions, 111111, 300);
    const Outcome out = run_frames(*actions, frames);
    ASSERT_EQ(out.message, "");
    EXPECT_EQ(out.tally.frames, 300u);
    EXPECT_EQ(out.tally.orbit_images, 6 * actions->actions.size() * 300);
    EXPECT_EQ(out.tally.cycle_images, 6 * actions->actions.size() * 300);
    EXPECT_EQ(out.tally.first_ordinal, 1u);
    EXPECT_EQ(out.tally.last_ordinal, 3u * 299 + 1);
    EXPECT_TRUE(out.tally.first_tag.packed == fixtures::pack(frames.front().data(), 6));
    EXPECT_TRUE(out.tally.last_tag.cycle_word == fixtures::cycle_word(frames.back(), *actions));
  }
}

TEST(CanonicalityCheck, BlockCountsOfTheCycleWord) {
  // (a, a, b, b, c, c): three blocks; (a, b, b, b, b, a): two, the wrap-around run
  // joining the first.
  const std::uint16_t a = 0x1234, b = 0x7FFF & ~0x1234;
  struct Case {
    Patterns frame;
    std::uint64_t blocks;
  };
  const Case cases[] = {
      {fixtures::canonical({a, b, b, b, b, a}, convex()), 2},
      {fixtures::canonical({0x001F, 0x001F, 0x03E0, 0x03E0, 0x7C00, 0x7C00}, convex()), 3},
  };
  for (const Case& c : cases) {
    const Outcome out = run_frames(convex(), {c.frame});
    ASSERT_EQ(out.message, "");
    EXPECT_EQ(out.tally.cycle_images, 12 * c.blocks);
    EXPECT_EQ(out.tally.orbit_images, 72u);
  }
}

// A real frame of `family`: six outer points on a large circle about the origin, at
// random angles in counter-clockwise order, that is well formed, least among its
// images under the orientation-preserving actions and the rotations, and yet above
// an image under an orientation-reversing action read in reverse. Only the
// reflections show it to be non-canonical.
Patterns reflection_only_noncanonical(const Family& family, const Actions& actions) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> turn(0, 2 * std::numbers::pi);
  for (;;) {
    std::array<double, 6> angles;
    for (double& a : angles) a = turn(rng);
    std::sort(angles.begin(), angles.end());
    Patterns p;
    bool on_a_line = false;
    for (int i = 0; i < 6; ++i)
      p[i] = fixtures::side_pattern(family, std::llround(100000 * std::cos(angles[i])),
                                    std::llround(100000 * std::sin(angles[i])), on_a_line);
    if (on_a_line || !fixtures::well_formed(p)) continue;
    // images() lists the six rotations of each action's image, in action order.
    const auto least = [&](const Patterns& frame, int sign) {
      Patterns best = frame;
      const auto all = fixtures::images(frame, actions);
      for (std::size_t k = 0; k < all.size(); ++k)
        if (actions.actions[k / 6].sign == sign &&
            fixtures::pack(all[k].data(), 6) < fixtures::pack(best.data(), 6))
          best = all[k];
      return best;
    };
    const Patterns frame = least(p, 1);
    if (least(frame, -1) != frame) return frame;
  }
}

TEST(CanonicalityCheck, FramesOnlyAReflectionShowsNoncanonical) {
  struct Case {
    const char* name;
    Family family;
    const Actions* actions;
  };
  const Case cases[] = {
      {"convex position, twelve actions", fixtures::convex_family(), &convex()},
      {"two actions", fixtures::two_action_family(), &two_actions()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Patterns frame = reflection_only_noncanonical(c.family, *c.actions);
    // The fixture holds what it claims: no orientation-preserving image is smaller,
    // a reversed reflected one is.
    bool smaller_reflection = false;
    const auto all = fixtures::images(frame, *c.actions);
    for (std::size_t k = 0; k < all.size(); ++k) {
      const bool smaller = fixtures::pack(all[k].data(), 6) < fixtures::pack(frame.data(), 6);
      if (c.actions->actions[k / 6].sign == 1) {
        EXPECT_FALSE(smaller) << k;
      }
      smaller_reflection = smaller_reflection || smaller;
    }
    ASSERT_TRUE(smaller_reflection);
    EXPECT_EQ(run_frames(*c.actions, {frame}).message, "Noncanonical expanded frame 16");
    // Brought to its least image over every action, the same frame passes.
    EXPECT_EQ(run_frames(*c.actions, {fixtures::canonical(frame, *c.actions)}).message, "");
  }
}

TEST(CanonicalityCheck, SymmetricFramePasses) {
  const Patterns p = symmetric_frame();
  int ties = 0;
  for (const Patterns& q : fixtures::images(p, convex())) ties += q == p;
  ASSERT_GE(ties, 2);  // the frame equals a nontrivial image of itself
  EXPECT_EQ(run_frames(convex(), {p}).message, "");
}

TEST(CanonicalityCheck, FailingChunks) {
  const auto asym = fixtures::canonical_frames(asymmetric(), 111111, 4);
  const auto conv = fixtures::canonical_frames(convex(), 111111, 4);
  const auto same_word = same_cycle_word_frames(asymmetric());
  // The largest image of a convex frame under an orientation-reversing action.
  Patterns reflected = conv[1];
  for (const Patterns& q : fixtures::images(conv[1], convex()))
    if (fixtures::pack(q.data(), 6) > fixtures::pack(reflected.data(), 6)) reflected = q;

  struct Case {
    const char* name;
    const Actions* actions;
    std::vector<Patterns> frames;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"rotated frame, identity alone",
       &asymmetric(),
       {asym[0], rotated(asym[1], 1), asym[2]},
       "Noncanonical expanded frame 17"},
      {"rotated first frame",
       &asymmetric(),
       {rotated(asym[0], 5)},
       "Noncanonical expanded frame 16"},
      {"image under a reflection",
       &convex(),
       {conv[0], reflected},
       "Noncanonical expanded frame 17"},
      {"equal cycle words, packed frames rising", &asymmetric(), {same_word[0], same_word[1]}, ""},
      {"equal cycle words, packed frames falling",
       &asymmetric(),
       {same_word[1], same_word[0]},
       "Repeated or nonincreasing exact frame order tag"},
      {"smaller cycle word later",
       &convex(),
       {conv[0], conv[2], conv[1], conv[3]},
       "Repeated or nonincreasing exact frame order tag"},
      {"a frame stored twice",
       &convex(),
       {conv[0], conv[1], conv[1]},
       "Repeated or nonincreasing exact frame order tag"},
      {"disconnected block",
       &asymmetric(),
       {{1, 2, 1, 4, 4, 4}},
       "Disconnected equal-pattern block"},
      {"a side of a line never used",
       &asymmetric(),
       {edited(asymmetric(),
               [](Patterns& p) {
                 for (auto& v : p) v &= 0x3FFF;
               })},
       "A pair-line side or block is omitted"},
      {"a line with every point on its left",
       &asymmetric(),
       {edited(asymmetric(),
               [](Patterns& p) {
                 for (auto& v : p) v |= 0x0008;
               })},
       "A pair-line side or block is omitted"},
      {"a line changing side four times",
       &asymmetric(),
       {edited(asymmetric(),
               [](Patterns& p) {
                 for (int i = 0; i < 6; ++i)
                   p[i] = std::uint16_t((p[i] & ~1u) | (i == 0 || i == 2));
               })},
       "Pair-line signs do not change exactly twice"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_frames(*c.actions, c.frames).message, c.message) << c.name;
  }
}

// A random well-formed frame of `blocks` blocks: arcs of pair-lines over the blocks
// (each line changes side twice), then the blocks spread over six outer points by a
// random composition and read from a random start.
Patterns random_frame(std::mt19937& rng, int blocks) {
  for (;;) {
    std::uniform_int_distribution<int> start(0, blocks - 1), length(1, blocks - 1);
    std::vector<std::uint16_t> w(static_cast<std::size_t>(blocks), 0);
    for (int k = 0; k < 15; ++k) {
      const int s = start(rng), l = length(rng);
      for (int i = 0; i < l; ++i) w[(s + i) % blocks] |= std::uint16_t(1u << k);
    }
    if (std::set<std::uint16_t>(w.begin(), w.end()).size() != w.size()) continue;
    std::vector<int> sizes(static_cast<std::size_t>(blocks), 1);
    for (int extra = 6 - blocks; extra > 0; --extra) ++sizes[start(rng)];
    Patterns p;
    for (int b = 0, i = 0; b < blocks; ++b)
      for (int j = 0; j < sizes[b]; ++j) p[i++] = w[b];
    return rotated(p, std::uniform_int_distribution<int>(0, 5)(rng));
  }
}

// A frame of six outer points at random angles on a circle around the inner points:
// real geometry, where actions map outer points' patterns onto one another, so that
// the least images of a frame under different actions often start alike (random arcs
// almost never do). Points close in angle share a pattern, giving other profiles.
Patterns circle_frame(std::mt19937& rng, const Family& family) {
  for (;;) {
    std::uniform_real_distribution<double> angle(0, 2 * std::numbers::pi);
    std::array<double, 6> a;
    for (double& x : a) x = angle(rng);
    std::sort(a.begin(), a.end());
    Patterns p;
    bool on_a_line = false;
    unsigned all = 0x7FFF, any = 0;
    for (int i = 0; i < 6; ++i) {
      p[i] = fixtures::side_pattern(family, std::llround(100000 * std::cos(a[i])),
                                    std::llround(100000 * std::sin(a[i])), on_a_line);
      all &= p[i];
      any |= p[i];
    }
    // Every pair-line must have outer points on both of its sides.
    if (!on_a_line && all == 0 && any == 0x7FFF && fixtures::well_formed(p)) return p;
  }
}

// The check against the fixtures' brute force (every image of the frame, every
// rotation of every image of its cycle word), frame by frame: random and geometric
// frames of every number of blocks, their least images and all images of those, so
// that both verdicts and every way an image can tie with the frame are met.
TEST(CanonicalityCheck, AgreesWithEveryImageSpelledOut) {
  const Family six_family =
      fixtures::make_family(3, {-20, 15, -9, -4, -9, 2, -16, -2, 17, 8, -19, -12});
  const Actions six = derive(six_family);
  const Family convex_family = fixtures::convex_family();
  struct Case {
    const Actions* actions;
    const Family* geometry;  // for frames on a circle; null: random arcs only
  };
  const Case cases[] = {{&convex(), &convex_family},
                        {&asymmetric(), nullptr},
                        {&two_actions(), nullptr},
                        {&six, &six_family}};
  std::mt19937 rng(23);
  int passed = 0, failed = 0;
  const auto check_all = [&](const Actions& actions, const Patterns& frame) {
    const Patterns least = fixtures::canonical(frame, actions);
    std::vector<Patterns> frames = fixtures::images(least, actions);
    for (const Patterns& p : frames) {
      const std::uint32_t profile = fixtures::profile_code(p);
      const ChunkHeader h = fixtures::header_for(actions, 0, profile, 40, 1);
      CanonicalityCheck check(h, actions);
      const bool canonical = fixtures::canonical(p, actions) == p;
      ASSERT_EQ(fixtures::failure_of<std::runtime_error>([&] {
                  check.frame({40, 9, p, 3});
                }),
                canonical ? "" : "Noncanonical expanded frame 40");
      if (!canonical) {
        ++failed;
        continue;
      }
      ++passed;
      const CanonicalityTally& t = check.finish();
      ASSERT_TRUE(t.last_tag.cycle_word == fixtures::cycle_word(p, actions));
      ASSERT_TRUE(t.last_tag.packed == fixtures::pack(p.data(), 6));
      std::uint64_t blocks = 0;
      for (int i = 0; i < 6; ++i) blocks += p[i] != p[(i + 1) % 6];
      EXPECT_EQ(t.cycle_images, blocks * actions.actions.size());
      EXPECT_EQ(t.orbit_images, 6 * actions.actions.size());
    }
  };
  for (const Case& c : cases) {
    for (int blocks = 2; blocks <= 6; ++blocks)
      for (int trial = 0; trial < 20; ++trial) check_all(*c.actions, random_frame(rng, blocks));
    if (c.geometry != nullptr)
      for (int trial = 0; trial < 200; ++trial)
        check_all(*c.actions, circle_frame(rng, *c.geometry));
  }
  check_all(convex(), symmetric_frame());
  EXPECT_GT(passed, 300);
  EXPECT_GT(failed, 8000);
}

TEST(CanonicalityCheck, MirroredHeaderSignsFailBeforeAnyFrame) {
  ChunkHeader h = fixtures::header_for(convex(), 0, 111111, 16, 1);
  for (auto& s : h.inner_signs) s = -s;
  // The record is broken too; the sign check comes first.
  Record broken{99, 1, {1, 2, 3, 4, 5, 6}, 4};
  EXPECT_EQ(run_check(convex(), h, {broken}).message,
            "Chunk inner signs differ from independent integer coordinates");
  const Actions mirror = derive(fixtures::mirrored(fixtures::asymmetric_family()));
  ChunkHeader g = fixtures::header_for(mirror, 0, 111111, 16, 1);
  EXPECT_EQ(run_check(asymmetric(), g, {broken}).message,
            "Chunk inner signs differ from independent integer coordinates");
}

TEST(CanonicalityCheck, ReaderFailuresPassThrough) {
  const auto frames = fixtures::canonical_frames(convex(), 111111, 2);
  auto records = fixtures::records_for(frames, 16);
  records[1].type_ordinal = records[0].type_ordinal;
  const ChunkHeader h = fixtures::header_for(convex(), 0, 111111, 16, 2);
  EXPECT_EQ(run_check(convex(), h, records).message,
            "RQ47H6CHUNK2: original type ordinals are not strictly increasing");
}

// The reader fixes the number of records by the file length, so coverage can only
// fall short for a source that stops early; feed the check directly.
TEST(CanonicalityCheck, IncompleteCoverage) {
  const auto frames = fixtures::canonical_frames(convex(), 111111, 3);
  const auto records = fixtures::records_for(frames, 16);
  const ChunkHeader h = fixtures::header_for(convex(), 0, 111111, 16, 3);
  for (std::size_t fed : {0u, 2u, 3u}) {
    CanonicalityCheck check(h, convex());
    for (std::size_t i = 0; i < fed; ++i) check.frame(records[i]);
    EXPECT_EQ(fixtures::failure_of<std::runtime_error>([&] { check.finish(); }),
              fed == 3 ? "" : "Incomplete chunk coverage")
        << fed;
  }
}

}  // namespace

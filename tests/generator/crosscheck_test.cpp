// The enumerator against a brute force written from the definitions: every
// closed cycle of distinct adjacent patterns, no symmetry pruning, every
// pair-line crossed once from each side, forced orders judged around the
// closed cycle, expanded by all compositions and brought to the least image
// under every action and rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hexagon/frame_generator.hpp"

namespace rq47h6::testing {
namespace {

using u128 = unsigned __int128;
const std::string ROOT = RQ47_SOURCE_DIR;

// Image of a side pattern under (sign, perm), written as the auditor states it.
int32_t image_of(int32_t p, int32_t sign, const std::array<int32_t, 6>& perm) {
  int32_t q = 0;
  int k = 0;
  for (int a = 0; a < 6; ++a) {
    for (int b = a + 1; b < 6; ++b, ++k) {
      const int lo = std::min(perm[a], perm[b]);
      const int hi = std::max(perm[a], perm[b]);
      int source = 0;
      for (int x = 0; x < lo; ++x) source += 5 - x;
      source += hi - lo - 1;
      int bit = (p >> source) & 1;
      if (perm[a] > perm[b]) bit ^= 1;
      if (sign < 0) bit ^= 1;
      q |= bit << k;
    }
  }
  return q;
}

// Every action's image of every side pattern, and the actions' signs.
std::pair<std::vector<std::vector<int32_t>>, std::vector<int32_t>> image_tables(const Type& type) {
  std::vector<std::vector<int32_t>> images;
  std::vector<int32_t> signs;
  for (const Action& action : type.actions) {
    std::vector<int32_t> table(32768);
    for (int32_t p = 0; p < 32768; ++p) table[p] = image_of(p, action.sign, action.perm);
    images.push_back(std::move(table));
    signs.push_back(action.sign);
  }
  return {images, signs};
}

// Least packing over every action and rotation, reversed for sign -1.
u128 least_image(const int32_t* s, int n, const std::vector<std::vector<int32_t>>& images,
                 const std::vector<int32_t>& signs) {
  u128 best = ~static_cast<u128>(0);
  for (size_t a = 0; a < images.size(); ++a) {
    int32_t q[6];
    for (int i = 0; i < n; ++i) q[i] = images[a][s[signs[a] < 0 ? n - 1 - i : i]];
    for (int start = 0; start < n; ++start) {
      u128 value = 0;
      for (int i = 0; i < n; ++i) value = (value << 15) | static_cast<uint32_t>(q[(start + i) % n]);
      best = std::min(best, value);
    }
  }
  return best;
}

uint32_t step_codes(int32_t p, int32_t q) {
  uint32_t codes = 0;
  for (int line = 0; line < 15; ++line)
    if (((p ^ q) >> line) & 1) codes |= 1u << (2 * line + ((p >> line) & 1));
  return codes;
}

// Whether the four crossings of a forced record's lines can be read around the
// cycle in the record's cyclic order; crossings of one step may be read in any
// order among themselves. `step_of` gives the step that crosses each code.
bool forced_order_holds(const std::array<int, 30>& step_of, int n, const Forced& f) {
  const int u = f.line_u;
  const int v = f.line_v;
  const std::array<int, 4> order = f.orientation > 0
                                       ? std::array<int, 4>{2 * u, 2 * v, 2 * u + 1, 2 * v + 1}
                                       : std::array<int, 4>{2 * v, 2 * u, 2 * v + 1, 2 * u + 1};
  // Reading from the step of some crossing onwards, the four must come in order.
  for (int first = 0; first < 4; ++first) {
    const int start = step_of[order[first]];
    int previous = 0;
    bool fits = true;
    for (int k = 0; k < 4 && fits; ++k) {
      const int position = (step_of[order[(first + k) % 4]] - start + n) % n;
      fits = position >= previous;
      previous = position;
    }
    if (fits) return true;
  }
  return false;
}

struct BruteForce {
  std::map<int32_t, std::vector<u128>> frames;  // by profile code, sorted, distinct
  uint64_t cycles = 0;
};

BruteForce brute_force(const Type& type, bool judge_forced, bool expand_frames = true) {
  const int count = static_cast<int>(type.patterns.size());
  const auto [images, signs] = image_tables(type);
  BruteForce result;
  std::vector<int> path;
  const auto close = [&](int start) {
    const int n = static_cast<int>(path.size());
    if (judge_forced) {
      std::array<int, 30> step_of{};
      step_of.fill(-1);
      for (int t = 0; t < n; ++t) {
        const uint32_t codes = step_codes(type.patterns[path[t]], type.patterns[path[(t + 1) % n]]);
        for (int code = 0; code < 30; ++code)
          if ((codes >> code) & 1) step_of[code] = t;
      }
      for (int code = 0; code < 30; ++code)
        if (step_of[code] < 0) ADD_FAILURE() << "closed cycle misses a crossing";
      for (const Forced& f : type.forced)
        if (!forced_order_holds(step_of, n, f)) return;
    }
    (void)start;
    ++result.cycles;
    if (!expand_frames) return;
    // Every composition of six into n parts.
    std::vector<int> parts(n, 1);
    const auto expand = [&](auto&& self, int position, int remaining) -> void {
      if (position == n) {
        if (remaining != 0) return;
        int32_t frame[6];
        int slots = 0;
        for (int i = 0; i < n; ++i)
          for (int r = 0; r < parts[i]; ++r) frame[slots++] = type.patterns[path[i]];
        std::vector<int> sizes(parts.begin(), parts.end());
        std::sort(sizes.rbegin(), sizes.rend());
        int32_t profile = 0;
        for (int size : sizes) profile = profile * 10 + size;
        result.frames[profile].push_back(least_image(frame, 6, images, signs));
        return;
      }
      for (int k = 1; k <= remaining; ++k) {
        parts[position] = k;
        self(self, position + 1, remaining - k);
      }
    };
    expand(expand, 0, 6);
  };
  const auto walk = [&](auto&& self, uint32_t used) -> void {
    const int start = path.front();
    const int last = path.back();
    if (path.size() >= 2 && type.adjacent[last][start]) {
      const uint32_t back = step_codes(type.patterns[last], type.patterns[start]);
      if ((back & used) == 0 && (back | used) == ALL_CROSSINGS) close(start);
    }
    if (path.size() == 6) return;
    for (int u = start + 1; u < count; ++u) {
      if (!type.adjacent[last][u] || std::find(path.begin(), path.end(), u) != path.end()) continue;
      const uint32_t codes = step_codes(type.patterns[last], type.patterns[u]);
      if (codes & used) continue;
      path.push_back(u);
      self(self, used | codes);
      path.pop_back();
    }
  };
  for (int start = 0; start < count; ++start) {
    path = {start};
    walk(walk, 0);
  }
  for (auto& [profile, frames] : result.frames) {
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  }
  return result;
}

// The auditor's order tag: the least image of the frame's cycle word, then the frame.
u128 cycle_word(u128 value, const std::vector<std::vector<int32_t>>& images,
                const std::vector<int32_t>& signs) {
  std::array<int32_t, 6> p{};
  for (int i = 0; i < 6; ++i) p[i] = static_cast<int32_t>((value >> (15 * (5 - i))) & 0x7fff);
  int32_t word[6] = {p[0]};
  int n = 1;
  for (int i = 1; i < 6; ++i)
    if (p[i] != p[i - 1]) word[n++] = p[i];
  if (n > 1 && word[n - 1] == word[0]) --n;
  return least_image(word, n, images, signs);
}

struct Delivered {
  int32_t profile;
  u128 value;
  int32_t bound;
};

void cross_check(Type type, bool judge_forced_differs) {
  const BruteForce expected = brute_force(type, true);
  Direct direct(type, 1000000000000ULL, 1e12, std::chrono::steady_clock::now(),
                ROOT + "/hexagon/face_guard_data.txt");
  std::vector<Delivered> delivered;
  direct.set_sink([&](int32_t profile, u128 value, int32_t bound) {
    delivered.push_back({profile, value, bound});
  });
  direct.run();
  ASSERT_FALSE(direct.stopped());

  const auto [images, signs] = image_tables(type);
  std::map<int32_t, std::vector<u128>> by_profile;
  std::map<int32_t, std::pair<u128, u128>> last_tag;
  std::vector<int32_t> index_of(32768, -1);
  for (size_t j = 0; j < type.patterns.size(); ++j)
    index_of[type.patterns[j]] = static_cast<int32_t>(j);
  for (const Delivered& d : delivered) {
    by_profile[d.profile].push_back(d.value);
    const std::pair<u128, u128> tag{cycle_word(d.value, images, signs), d.value};
    const auto previous = last_tag.find(d.profile);
    if (previous != last_tag.end()) {
      ASSERT_TRUE(previous->second < tag) << "order tag not increasing in profile " << d.profile;
    }
    last_tag[d.profile] = tag;
    // Every frame of a cycle carries the bound of its set of patterns.
    int32_t indices[6];
    for (int i = 0; i < 6; ++i)
      indices[i] = index_of[static_cast<int32_t>((d.value >> (15 * i)) & 0x7fff)];
    std::sort(indices, indices + 6);
    const int distinct = static_cast<int>(std::unique(indices, indices + 6) - indices);
    ASSERT_EQ(d.bound, direct.guard.face_bound(indices, distinct));
  }
  uint64_t total = 0;
  for (int32_t profile : PROFILE_CODES) {
    const auto found = expected.frames.find(profile);
    const std::vector<u128> want =
        found == expected.frames.end() ? std::vector<u128>{} : found->second;
    std::vector<u128> got = by_profile[profile];
    EXPECT_EQ(got.size(), want.size()) << "profile " << profile;
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(got == want) << "profile " << profile;
    EXPECT_EQ(direct.tally(profile), want.size());
    total += want.size();
  }
  EXPECT_GT(total, 0u);
  EXPECT_EQ(delivered.size(), total);
  if (judge_forced_differs) {
    // The forced orders decide here: without them the brute force finds more cycles.
    EXPECT_GT(brute_force(type, false, false).cycles, expected.cycles);
  }
}

class RealFamily : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RealFamily, MatchesBruteForce) {
  cross_check(read_metadata(GetParam(), ROOT + "/hexagon/metadata.txt").type, false);
}

INSTANTIATE_TEST_SUITE_P(Small, RealFamily, ::testing::Values(14u, 11u));

// With every pattern allowed to follow every other one, the adjacency no
// longer implies the forced crossing orders; the precedence tables must.
class CompleteAdjacency : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CompleteAdjacency, MatchesBruteForceThatJudgesForcedOrders) {
  Type type = read_metadata(GetParam(), ROOT + "/hexagon/metadata.txt").type;
  const size_t count = type.patterns.size();
  for (size_t i = 0; i < count; ++i) {
    type.adjacency[i].clear();
    for (size_t j = 0; j < count; ++j) {
      if (i == j) continue;
      type.adjacency[i].push_back(static_cast<int32_t>(j));
      type.adjacent[i][j] = 1;
    }
  }
  cross_check(type, true);
}

INSTANTIATE_TEST_SUITE_P(Small, CompleteAdjacency, ::testing::Values(14u, 11u));

}  // namespace
}  // namespace rq47h6::testing

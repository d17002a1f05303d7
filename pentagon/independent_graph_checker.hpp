/*
 * Builds, for each of the twelve points, the order of the rays toward the other eleven over a half
 * turn, and tests that a colouring of the 132 directions differs between neighbouring rays. Calls
 * must come in order: initialize_radials validates the radial sign matrices and derives each outer
 * point's hull gaps, initialize_frame stores the orientations given by a row's frame patterns and
 * inner signs, and check_edges, which returns false before both, orders every point and tests the
 * colours. Orders are cached per inner point and radial and per outer point and flip mask, and
 * initialize_frame drops them because they depend on the frame.
 */
#pragma once
// Orders the 22 directions around each of the twelve points of a pentagon
// configuration from orientation data alone, and tests a colouring of the 132
// directions against these orders.

#include <array>
#include <cstdint>
#include <stdexcept>

#include "pentagon/independent_keys.hpp"
#include "pentagon/types.hpp"

namespace rq47future {

template <int N>
struct IndependentGraphChecker {
  static_assert(N == 5, "the checker is defined for the pentagon only");
  static constexpr int INNER = rq47h5::INNER_POINTS;
  static constexpr int POINTS = N + INNER;
  static constexpr int RADIALS = IndependentKeys<N>::RADIALS;
  static constexpr int PAIRS = POINTS * (POINTS - 1) / 2;
  static constexpr int DIRECTIONS = 2 * PAIRS;
  // A point's 22 rays are its 11 lines taken both ways, so a half turn meets each line once: 11
  // rays.
  static constexpr int HALF_TURN = POINTS - 1;
  // One bit per inner point, set when the ray an outer point keeps for it is the reversed one: 128
  // keys per outer point.
  static constexpr int MASKS = 1 << INNER;

  // count is how many successor rays come before the point's gap (1 to N - 1); first is the sign
  // of (outer point, first successor, point) and picks the ray toward the point or its opposite.
  struct HullGap {
    std::int8_t count = 0;
    std::int8_t first = 0;
  };
  // A memo found at state 1 was left by an ordering that returned false, so later lookups fail at
  // once without recomputing.
  struct InnerMemo {
    std::uint8_t state = 0;  // 0 empty, 1 started, 2 done
    std::array<std::uint8_t, HALF_TURN> rays{};
  };
  struct OuterMemo {
    std::uint8_t state = 0;
    std::array<std::uint8_t, INNER> order{};
  };

  std::array<std::array<std::array<std::int8_t, N>, N>, RADIALS> radial_signs{};
  std::array<std::array<HullGap, RADIALS>, N> hull_gaps{};
  std::array<std::array<std::array<std::int8_t, POINTS>, POINTS>, POINTS> orientations{};
  // Numbers the 66 unordered pairs in lexicographic order; direction() turns each pair into two
  // ray IDs.
  std::array<std::array<std::int32_t, POINTS>, POINTS> pair_index{};
  std::array<std::array<std::int32_t, INNER>, INNER> pair_line{};
  std::array<std::array<std::int32_t, N - 1>, N> successors{};
  std::array<std::array<std::uint8_t, N - 1>, N> outer_rays{};
  std::array<std::array<std::array<std::int8_t, INNER>, INNER>, N> sides{};
  std::array<std::array<InnerMemo, RADIALS>, INNER> inner_memo{};
  std::array<std::array<OuterMemo, MASKS>, N> outer_memo{};
  // Per point, the 11 ray IDs that check_edges walks in order, refilled on every call.
  std::array<std::array<std::uint8_t, HALF_TURN>, POINTS> rotation{};
  bool radials_ready = false;
  bool frame_ready = false;

  IndependentGraphChecker() {
    int next = 0;
    for (int u = 0; u < POINTS; ++u)
      for (int v = u + 1; v < POINTS; ++v) {
        pair_index[u][v] = next;
        pair_index[v][u] = next;
        ++next;
      }
    for (int a = 0; a < INNER; ++a)
      for (int b = 0; b < INNER; ++b) pair_line[a][b] = a == b ? 0 : rq47h5::pair_line_index(a, b);
    for (int i = 0; i < N; ++i)
      for (int k = 0; k < N - 1; ++k) {
        // The other outer points in cyclic order from i + 1: for i = 3 that is 4, 0, 1, 2.
        successors[i][k] = (i + k + 1) % N;
        outer_rays[i][k] = direction(i, successors[i][k]);
      }
  }

  // ID of the direction from point u toward point v.
  std::uint8_t direction(int u, int v) const {
    // The even ID runs from the lower to the higher index and the odd ID back, so id ^ 1 is the
    // opposite ray: direction(0, 1) = 0, direction(1, 0) = 1.
    return static_cast<std::uint8_t>(2 * pair_index[u][v] + (u > v ? 1 : 0));
  }

  void initialize_radials(const SignedRadialMatrices<N>& m) {
    // Both flags drop first, so a throw part way through leaves the checker refusing rows until a
    // complete load.
    radials_ready = false;
    frame_ready = false;
    for (int r = 0; r < RADIALS; ++r) {
      for (int a = 0; a < N; ++a)
        for (int b = 0; b < N; ++b) {
          const std::int32_t entry = m[r][a][b];
          const bool valid =
              a == b ? entry == 0 : (entry == 1 || entry == -1) && entry + m[r][b][a] == 0;
          if (!valid) throw std::invalid_argument("invalid independent radial sign matrix");
          radial_signs[r][a][b] = static_cast<std::int8_t>(entry);
        }
      // Seen from outer point i the rays toward its successors turn
      // counter-clockwise; a point of the radial lies in one gap between them.
      for (int i = 0; i < N; ++i) {
        // Signs are normalised by the first successor's, so normalised[0] is always 1 and count is
        // at least 1; they must read 1 for the first count successors and -1 after, e.g. 1, 1, -1,
        // -1 gives count 2.
        const std::int32_t first = m[r][i][successors[i][0]];
        std::array<std::int32_t, N - 1> normalised{};
        int count = 0;
        for (int k = 0; k < N - 1; ++k) {
          normalised[k] = m[r][i][successors[i][k]] * first;
          if (normalised[k] == 1) ++count;
        }
        if (count < 1 || count > N - 1)
          throw std::invalid_argument("radial has no convex-hull gap");
        for (int k = 0; k < N - 1; ++k)
          if (normalised[k] != (k < count ? 1 : -1))
            throw std::invalid_argument("radial signs disagree with convex-hull gap");
        hull_gaps[i][r] = {static_cast<std::int8_t>(count), static_cast<std::int8_t>(first)};
      }
    }
    radials_ready = true;
  }

  void initialize_frame(const std::array<std::uint32_t, N>& patterns,
                        const std::array<std::int32_t, rq47h5::INNER_TRIPLES>& inner_signs) {
    if (!radials_ready)
      throw std::invalid_argument("initialize_radials must precede frame initialization");
    frame_ready = false;
    for (const std::uint32_t pattern : patterns)
      if (pattern > static_cast<std::uint32_t>(rq47h5::MAX_SIDE_PATTERN))
        throw std::invalid_argument("invalid frame pattern");
    for (int i = 0; i < INNER; ++i)
      for (int j = i + 1; j < INNER; ++j)
        for (int o = 0; o < N; ++o) {
          // Bit pair_line[i][j] of outer point o's pattern is the sign of (o, inner i, inner j):
          // set means +1.
          const std::int8_t s = (patterns[o] >> pair_line[i][j]) & 1 ? 1 : -1;
          set_orientation(o, N + i, N + j, s);
          sides[o][i][j] = s;
          sides[o][j][i] = static_cast<std::int8_t>(-s);
        }
    // Inner signs arrive in lexicographic order of i < j < k, the order check_row builds them in,
    // so t ends at INNER_TRIPLES.
    int t = 0;
    for (int i = 0; i < INNER; ++i)
      for (int j = i + 1; j < INNER; ++j)
        for (int k = j + 1; k < INNER; ++k, ++t) {
          const std::int32_t s = inner_signs[t];
          if (s != 1 && s != -1) throw std::invalid_argument("invalid inner sign");
          set_orientation(N + i, N + j, N + k, static_cast<std::int8_t>(s));
        }
    // Cached orders were built from the previous frame's orientations and sides, so all are
    // dropped.
    for (auto& row : inner_memo)
      for (InnerMemo& entry : row) entry.state = 0;
    for (auto& row : outer_memo)
      for (OuterMemo& entry : row) entry.state = 0;
    frame_ready = true;
  }

  bool check_edges(const std::array<std::int32_t, INNER>& radial_ids,
                   const std::array<std::uint8_t, DIRECTIONS>& colours) {
    if (!radials_ready || !frame_ready) return false;
    for (int k = 0; k < INNER; ++k) {
      const std::int32_t r = radial_ids[k];
      if (r < 0 || r >= RADIALS) return false;
      InnerMemo& memo = inner_memo[k][r];
      // The inner order depends only on the frame and radial r, so it is computed once per pair
      // and copied into rotation.
      if (memo.state == 1) return false;
      if (memo.state == 0) {
        memo.state = 1;
        if (!order_inner_point(k, r, memo.rays)) return false;
        memo.state = 2;
      }
      rotation[N + k] = memo.rays;
    }
    for (int o = 0; o < N; ++o)
      if (!order_outer_point(o, radial_ids)) return false;
    // Along a half turn both neighbouring rays and both their opposites must differ in colour; 22
    // tests per point and twelve points give the 264 edges.
    for (const auto& row : rotation) {
      for (int i = 0; i + 1 < HALF_TURN; ++i)
        if (colours[row[i]] == colours[row[i + 1]] ||
            colours[row[i] ^ 1] == colours[row[i + 1] ^ 1])
          return false;
      // After the half turn the opposite of ray 0 follows the last ray, so the wrap compares the
      // last ray with row[0] ^ 1 and vice versa.
      const int last = HALF_TURN - 1;
      if (colours[row[last]] == colours[row[0] ^ 1] || colours[row[last] ^ 1] == colours[row[0]])
        return false;
    }
    return true;
  }

 private:
  // Even permutations of (u, v, w) get s and odd ones -s.
  void set_orientation(int u, int v, int w, std::int8_t s) {
    const std::int8_t t = static_cast<std::int8_t>(-s);
    orientations[u][v][w] = s;
    orientations[v][w][u] = s;
    orientations[w][u][v] = s;
    orientations[v][u][w] = t;
    orientations[u][w][v] = t;
    orientations[w][v][u] = t;
  }

  // Inner point q = N + k seen from radial r: every ray is taken toward or
  // away from its point so that all lie in the half turn starting at the ray
  // toward outer point 0; inside that half turn orientation is a total order.
  bool order_inner_point(int k, int r, std::array<std::uint8_t, HALF_TURN>& rays) const {
    const int q = N + k;
    auto orient = [&](int a, int b) -> int {
      return a < N && b < N ? radial_signs[r][a][b] : orientations[q][a][b];
    };
    // A ray is kept toward a when orient(0, a) is 1 and reversed otherwise, so all rays start in
    // the half turn at the ray toward point 0; flip[q] stays unused.
    std::array<int, POINTS> flip{};
    flip[0] = 1;
    for (int a = 1; a < POINTS; ++a)
      if (a != q) flip[a] = orient(0, a);
    std::array<int, HALF_TURN> list{};
    int length = 1;
    list[0] = 0;
    for (int a = 1; a < POINTS; ++a) {
      if (a == q) continue;
      int at = 0;
      // Insertion sort: a goes after the last listed point that precedes it in the normalised
      // orientation, or first if none does.
      for (int j = length - 1; j >= 0; --j)
        if (orient(list[j], a) * flip[list[j]] * flip[a] == 1) {
          at = j + 1;
          break;
        }
      for (int j = length; j > at; --j) list[j] = list[j - 1];
      list[at] = a;
      ++length;
    }
    // Sign data no straight-line drawing can have shows up here: point 0 displaced, or a
    // neighbouring pair out of order.
    if (list[0] != 0) return false;
    for (int j = 1; j < HALF_TURN; ++j)
      if (orient(list[j - 1], list[j]) * flip[list[j - 1]] * flip[list[j]] != 1) return false;
    for (int j = 0; j < HALF_TURN; ++j) {
      const int a = list[j];
      rays[j] = flip[a] == 1 ? direction(q, a) : direction(a, q);
    }
    return true;
  }

  // Outer point o: the rays toward its successors are fixed; the inner points
  // fall into the gaps their radials name and are ordered inside them by sides.
  bool order_outer_point(int o, const std::array<std::int32_t, INNER>& radial_ids) {
    std::array<HullGap, INNER> gap{};
    int mask = 0;
    for (int k = 0; k < INNER; ++k) {
      // Each inner point's gap comes from its own radial as seen from o, and a first sign of -1
      // sets its mask bit.
      gap[k] = hull_gaps[o][radial_ids[k]];
      if (gap[k].first == -1) mask |= 1 << k;
    }
    // The order inside the gaps uses only sides[o] and the first signs, so the memo is keyed by
    // the mask; gap counts vary with the radials and are checked on every call.
    OuterMemo& memo = outer_memo[o][mask];
    if (memo.state == 1) return false;
    if (memo.state == 0) {
      memo.state = 1;
      std::array<std::uint8_t, INNER>& list = memo.order;
      int length = 1;
      list[0] = 0;
      for (int k = 1; k < INNER; ++k) {
        int at = 0;
        for (int j = length - 1; j >= 0; --j)
          if (sides[o][list[j]][k] * gap[list[j]].first * gap[k].first == 1) {
            at = j + 1;
            break;
          }
        for (int j = length; j > at; --j) list[j] = list[j - 1];
        list[at] = static_cast<std::uint8_t>(k);
        ++length;
      }
      for (int j = 1; j < INNER; ++j)
        if (sides[o][list[j - 1]][list[j]] * gap[list[j - 1]].first * gap[list[j]].first != 1)
          return false;
      memo.state = 2;
    }
    for (int j = 1; j < INNER; ++j)
      if (gap[memo.order[j]].count < gap[memo.order[j - 1]].count) return false;
    std::array<std::uint8_t, HALF_TURN>& row = rotation[o];
    int next = 0;
    int j = 0;
    // Each successor ray is followed by the inner points in its gap: 4 outer rays and 7 inner
    // points must fill exactly 11 slots.
    for (int count = 1; count <= N - 1; ++count) {
      row[next++] = outer_rays[o][count - 1];
      for (; j < INNER && gap[memo.order[j]].count == count; ++j) {
        const int k = memo.order[j];
        row[next++] = gap[k].first == 1 ? direction(o, N + k) : direction(N + k, o);
      }
    }
    return next == HALF_TURN && j == INNER;
  }
};

}  // namespace rq47future

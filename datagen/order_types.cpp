/*
 * Classifies small point sets by order type, encoded as the bit string of all triple orientations,
 * and searches for every order type of n points. The canonical form is the largest bit string over
 * all relabellings and the mirror image. find_order_types draws candidates from a seeded Proposer
 * and maps every labelled image of each new type into a lookup table. For each type it keeps a
 * smallest seed for further mutation and a bounded, optionally generic representative.
 * Representatives are relabelled canonically at the end and sorted into family order.
 */
#include "datagen/order_types.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace datagen {

// For n = 4 the result is (0,1,2), (0,1,3), (0,2,3), (1,2,3).
std::vector<std::array<int, 3>> lexicographic_triples(int n) {
  std::vector<std::array<int, 3>> triples;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c) triples.push_back({a, b, c});
  return triples;
}

// Each triple's bit is shifted in after the earlier ones, so the first triple ends up most
// significant. A zero sign gives 0, as a negative one does, and mirroring negates every sign. With
// 8 points, the 56 triples fit in 64 bits.
uint64_t triple_bits(const SignMap& map, const std::array<int, 9>& perm, bool mirror) {
  const int flip = mirror ? -1 : 1;
  uint64_t bits = 0;
  for (int a = 0; a < map.m; ++a)
    for (int b = a + 1; b < map.m; ++b)
      for (int c = b + 1; c < map.m; ++c)
        bits = (bits << 1) | (map.get(perm[a], perm[b], perm[c]) * flip > 0 ? 1u : 0u);
  return bits;
}

uint64_t triple_bits(const SignMap& map) {
  std::array<int, 9> identity{};
  std::iota(identity.begin(), identity.end(), 0);
  return triple_bits(map, identity, false);
}

// Tries all map.m! orderings of the first map.m entries (next_permutation starting from sorted
// order), each plain and mirrored; 7 points give 10080 bit strings. The strict comparison keeps
// the first maximum met. Among equal bit strings, the lexicographically smallest perm wins, with
// unmirrored before mirrored.
CanonicalForm canonical_form(const SignMap& map) {
  CanonicalForm best;
  bool first = true;
  std::array<int, 9> perm{};
  std::iota(perm.begin(), perm.end(), 0);
  do {
    for (bool mirror : {false, true}) {
      const uint64_t bits = triple_bits(map, perm, mirror);
      if (first || bits > best.bits) {
        best = {bits, perm, mirror};
        first = false;
      }
    }
  } while (std::next_permutation(perm.begin(), perm.begin() + map.m));
  return best;
}

std::vector<Point> canonical_points(const std::vector<Point>& points) {
  const CanonicalForm form = canonical_form(sign_map_of(points));
  std::vector<Point> result(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    // New label i takes old point perm[i]. Negating x reverses every orientation, which matches
    // the mirrored signs.
    result[i] = points[form.perm[i]];
    if (form.mirror) result[i].x = -result[i].x;
  }
  return result;
}

bool general_position(const std::vector<Point>& points) {
  const int n = static_cast<int>(points.size());
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c)
        if (orient(points[a], points[b], points[c]) == 0) return false;
  return true;
}

bool generic_arrangement(const std::vector<Point>& points) {
  if (!general_position(points)) return false;
  struct Line {
    int a, b;
    __int128 u, v, w;  // u x + v y + w = 0
  };
  std::vector<Line> lines;
  const int n = static_cast<int>(points.size());
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      const Point& p = points[a];
      const Point& q = points[b];
      lines.push_back({a, b, static_cast<__int128>(p.y - q.y), static_cast<__int128>(q.x - p.x),
                       static_cast<__int128>(p.x) * q.y - static_cast<__int128>(p.y) * q.x});
    }
  const int count = static_cast<int>(lines.size());
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) {
      const Line& l = lines[i];
      const Line& m = lines[j];
      // A zero cross product of the normals means parallel lines. Two lines sharing a point cannot
      // be parallel here, because no three points are collinear.
      if (l.u * m.v - l.v * m.u == 0) return false;
      for (int k = j + 1; k < count; ++k) {
        const Line& r = lines[k];
        // Three lines through one inner point meet there by construction.
        bool common = false;
        for (int e : {l.a, l.b})
          if ((e == m.a || e == m.b) && (e == r.a || e == r.b)) common = true;
        if (common) continue;
        // Coefficients stay below 2^42 for coordinates up to 10^6, so the
        // 3x3 determinant stays far inside 128 bits.
        const __int128 det = l.u * (m.v * r.w - m.w * r.v) - l.v * (m.u * r.w - m.w * r.u) +
                             l.w * (m.u * r.v - m.v * r.u);
        // Non-parallel lines whose equations have a zero determinant all pass through one common
        // point.
        if (det == 0) return false;
      }
    }
  return true;
}

// A point is on the hull unless some triangle of three other points contains it. Containment holds
// when x has the triangle's own orientation against all three edges, which relies on general
// position. The cost grows as m^4.
int hull_size(const SignMap& map) {
  int hull = 0;
  for (int x = 0; x < map.m; ++x) {
    bool inside = false;
    for (int a = 0; a < map.m && !inside; ++a)
      for (int b = a + 1; b < map.m && !inside; ++b)
        for (int c = b + 1; c < map.m && !inside; ++c) {
          if (x == a || x == b || x == c) continue;
          const int s = map.get(a, b, c);
          inside = map.get(a, b, x) == s && map.get(b, c, x) == s && map.get(c, a, x) == s;
        }
    if (!inside) ++hull;
  }
  return hull;
}

// A permutation qualifies when chi(permuted triple) times chi(triple) is one constant over all
// triples. The constant +1 keeps every orientation and -1 reverses all of them; it is recorded as
// the sign.
std::vector<Symmetry> automorphisms(const SignMap& map) {
  std::vector<Symmetry> result;
  std::array<int, 9> perm{};
  std::iota(perm.begin(), perm.end(), 0);
  const auto triples = lexicographic_triples(map.m);
  do {
    int constant = 0;
    bool ok = true;
    for (const auto& t : triples) {
      const int product = map.get(perm[t[0]], perm[t[1]], perm[t[2]]) * map.get(t[0], t[1], t[2]);
      if (constant == 0) constant = product;
      if (product != constant) {
        ok = false;
        break;
      }
    }
    if (ok) result.push_back({constant, perm});
  } while (std::next_permutation(perm.begin(), perm.begin() + map.m));
  return result;
}

// Pair-lines are numbered in (a, b) loop order. A pair U < V is kept when the two lines share a
// point or their segments properly cross, meaning each segment's ends lie on opposite sides of the
// other's line. Its orientation is the sign of (b - a) x (d - c).
std::vector<ForcedOrder> forced_orders(const std::vector<Point>& points) {
  const int n = static_cast<int>(points.size());
  std::vector<std::array<int, 2>> lines;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) lines.push_back({a, b});
  std::vector<ForcedOrder> result;
  for (int u = 0; u < static_cast<int>(lines.size()); ++u)
    for (int v = u + 1; v < static_cast<int>(lines.size()); ++v) {
      const int a = lines[u][0], b = lines[u][1], c = lines[v][0], d = lines[v][1];
      const bool shared = a == c || a == d || b == c || b == d;
      const Point &pa = points[a], &pb = points[b], &pc = points[c], &pd = points[d];
      const bool cross = !shared && orient(pa, pb, pc) != orient(pa, pb, pd) &&
                         orient(pc, pd, pa) != orient(pc, pd, pb);
      if (!shared && !cross) continue;
      const __int128 z = static_cast<__int128>(pb.x - pa.x) * (pd.y - pc.y) -
                         static_cast<__int128>(pb.y - pa.y) * (pd.x - pc.x);
      if (z == 0) throw std::logic_error("parallel pair-lines in a representative");
      result.push_back({u, v, z > 0 ? 1 : -1});
    }
  return result;
}

namespace {

// Returns the largest absolute coordinate over all points, or 0 for an empty set.
int64_t extent(const std::vector<Point>& points) {
  int64_t e = 0;
  for (const Point& p : points) e = std::max({e, p.x < 0 ? -p.x : p.x, p.y < 0 ? -p.y : p.y});
  return e;
}

// Per-type search state. The seed is replaced by any smaller realization; the representative is
// replaced only under the rules in find_order_types.
struct Found {
  uint64_t bits = 0;
  std::vector<Point> seed;            // some realization, raw labelling
  std::vector<Point> representative;  // canonical labelling, generic
  int64_t representative_extent = 0;
};

// A candidate is proposed by one of a few moves; mixing them reaches the rare
// order types (deeply nested ones, tiny cells) that uniform sampling misses.
class Proposer {
 public:
  Proposer(const SearchPlan& plan) : plan_(plan), random_(plan.seed) {}

  std::vector<Point> propose(const std::vector<Found>& found) {
    // Of ten outcomes, 0-2 sample uniformly, 3-5 move one point of a found seed, 6-7 do the same
    // after scaling by 1 to 8, and 8-9 halve the seed. With nothing found yet, uniform sampling is
    // the only move.
    const uint64_t move = random_.below(10);
    if (found.empty() || move < 3) return uniform();
    const Found& base = found[random_.below(found.size())];
    if (move < 6) return replace_one(base.seed, 1);
    if (move < 8) return replace_one(base.seed, 1 + static_cast<int64_t>(random_.below(8)));
    return shrink(base.seed);
  }

 private:
  std::vector<Point> uniform() {
    // The half-width doubles with probability 2/3 per step and is capped at bound. For example,
    // smallest_box 4 and bound 1000 give 4, 8, ..., 512, then 1024 capped to 1000.
    int64_t box = plan_.smallest_box;
    while (box < plan_.bound && random_.below(3) != 0) box *= 2;
    box = std::min(box, plan_.bound);
    std::vector<Point> points(plan_.n);
    for (Point& p : points) p = random_point(box);
    return points;
  }

  // Every draw is its own statement: the data must not depend on how a
  // compiler orders the operands of one expression.
  Point random_point(int64_t box) {
    const int64_t x = random_.between(-box, box);
    const int64_t y = random_.between(-box, box);
    return {x, y};
  }

  // Scales a realization up and puts one point at a random place: reaches the
  // cells of the other points' arrangement, small ones included.
  std::vector<Point> replace_one(const std::vector<Point>& seed, int64_t scale) {
    std::vector<Point> points = seed;
    for (Point& p : points) p = {p.x * scale, p.y * scale};
    // Twice the extent lets the moved point land outside the other points' hull. A minimum of 2
    // keeps a tiny seed from collapsing the box.
    const int64_t box = std::max<int64_t>(2, 2 * extent(points));
    const size_t moved = random_.below(points.size());
    points[moved] = random_point(box);
    return points;
  }

  std::vector<Point> shrink(const std::vector<Point>& seed) {
    std::vector<Point> points = seed;
    for (Point& p : points) {
      const Point jitter = random_point(1);
      // Integer halving rounds toward zero and the jitter is -1..1 on each axis, so the extent
      // roughly halves. Collinear results are filtered out later by general_position.
      p = {p.x / 2 + jitter.x, p.y / 2 + jitter.y};
    }
    return points;
  }

  // This is a reference, so the SearchPlan must outlive the Proposer, as it does inside
  // find_order_types.
  const SearchPlan& plan_;
  Random random_;
};

}  // namespace

std::vector<OrderType> find_order_types(const SearchPlan& plan) {
  // Eight points give 56 triples, the most that fits in a 64-bit string.
  if (plan.n < 3 || plan.n > 8)
    throw std::invalid_argument("order type search needs 3 to 8 points");
  std::unordered_map<uint64_t, int> known;  // raw bit string -> found index
  std::vector<Found> found;
  Proposer proposer(plan);
  // A seed whose coordinates run away stops being useful for mutations.
  const int64_t seed_limit = int64_t{1} << 40;

  for (int64_t iteration = 0; iteration < plan.iterations; ++iteration) {
    std::vector<Point> points = proposer.propose(found);
    // Candidates with a collinear triple or a runaway extent are dropped before classification.
    if (extent(points) > seed_limit || !general_position(points)) continue;
    const SignMap map = sign_map_of(points);
    const uint64_t raw = triple_bits(map);
    auto it = known.find(raw);
    if (it == known.end()) {
      const int index = static_cast<int>(found.size());
      Found entry;
      entry.bits = canonical_form(map).bits;
      entry.seed = points;
      found.push_back(entry);
      // Every labelled image of the new type maps to it, so later candidates
      // are classified by one lookup.
      std::array<int, 9> perm{};
      std::iota(perm.begin(), perm.end(), 0);
      do {
        // Inserts n! x 2 images, 1440 for 6 points. When symmetries produce repeated strings,
        // emplace leaves the entry already present, which points to this same index.
        for (bool mirror : {false, true}) known.emplace(triple_bits(map, perm, mirror), index);
      } while (std::next_permutation(perm.begin(), perm.begin() + plan.n));
      // The identity image equals raw, so this lookup always succeeds.
      it = known.find(raw);
    }
    Found& entry = found[it->second];
    const int64_t size = extent(points);
    // Replaces the seed only on a strictly smaller extent, so ties keep the earlier seed.
    if (size < extent(entry.seed)) entry.seed = points;
    // Kept in the raw labelling; brought to the canonical one at the end.
    if (size <= plan.bound &&
        (entry.representative.empty() ||
         (plan.prefer_small && size < entry.representative_extent)) &&
        (!plan.require_generic || generic_arrangement(points))) {
      // Taken when the candidate is within bound and generic if required, and either no
      // representative exists yet or, with prefer_small, this one is strictly smaller.
      entry.representative = points;
      entry.representative_extent = size;
    }
  }
  for (Found& entry : found)
    if (!entry.representative.empty())
      entry.representative = canonical_points(entry.representative);

  if (static_cast<int>(found.size()) != plan.expected)
    throw std::runtime_error("order type search found " + std::to_string(found.size()) + " of " +
                             std::to_string(plan.expected) + " types of " + std::to_string(plan.n) +
                             " points");
  std::vector<OrderType> types;
  for (const Found& entry : found) {
    if (entry.representative.empty())
      throw std::runtime_error("order type search found no small representative for a type of " +
                               std::to_string(plan.n) + " points");
    const SignMap map = sign_map_of(entry.representative);
    // Relabelling by the canonical form must reproduce the canonical bits exactly.
    if (triple_bits(map) != entry.bits) throw std::logic_error("representative not canonical");
    types.push_back({entry.bits, hull_size(map), entry.representative});
  }
  std::sort(types.begin(), types.end(), [](const OrderType& l, const OrderType& r) {
    if (l.hull != r.hull) return l.hull > r.hull;
    return l.bits > r.bits;
  });
  return types;
}

}  // namespace datagen

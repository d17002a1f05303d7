/*
 * Builds sifter's test data from actual integer coordinates: two convex pentagons, seeded sets of
 * seven inner points, and from them type records, the eleven-cell radial catalogue, sample rows
 * and 3-colourings of the 132 point-to-point directions. Every derived value comes from the sign
 * returned by orient, which decides sides, cells, angular order and general position. type_records
 * and radial_records feed the text writers and signed_matrices, while make_row combines side
 * patterns, radial IDs, triple signs and a colouring into one row. data() builds all of this on
 * its first call, and later calls return the same object.
 */
#include "fixtures.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace sifter_test {

// Sign of the cross product (b − a) × (c − a): +1 when c lies left of the directed line a→b, −1
// when it lies right, 0 when the three are collinear. The products are formed in __int128 so that
// products of 64-bit coordinate differences cannot overflow the way they could in long long.
int orient(P a, P b, P c) {
  const __int128 d = static_cast<__int128>(b.x - a.x) * (c.y - a.y) -
                     static_cast<__int128>(c.x - a.x) * (b.y - a.y);
  return (d > 0) - (d < 0);
}

Pentagon regular_pentagon() {
  // The corners are listed counter-clockwise, which inside() and radial_of depend on.
  return {P{0, 1000}, P{-951, 309}, P{-588, -809}, P{588, -809}, P{951, 309}};
}

Pentagon irregular_pentagon() {
  // Also counter-clockwise; with clockwise corners inside() would reject every point.
  return {P{1100, -100}, P{700, 900}, P{-600, 1000}, P{-1000, -300}, P{200, -1000}};
}

namespace {

void check(bool condition, const char* what) {
  // A logic_error marks a fixture that could not be built, separate from the invalid_argument
  // failures the tests expect from the checker.
  if (!condition) throw std::logic_error(std::string("fixture: ") + what);
}

// Strictly inside: a point on an edge gets orient 0 and counts as outside.
bool inside(const Pentagon& pentagon, P c) {
  for (int i = 0; i < 5; ++i)
    if (orient(pentagon[i], pentagon[(i + 1) % 5], c) != 1) return false;
  return true;
}

// Brute force over every triple; for twelve points that is 220 orient calls.
bool general_position(const std::vector<P>& points) {
  const int n = static_cast<int>(points.size());
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c)
        if (orient(points[a], points[b], points[c]) == 0) return false;
  return true;
}

// 64-bit linear congruential generator; next() reduces bits 33 and up into [low, high], because
// the low bits of a power-of-two-modulus generator repeat with short periods.
struct Lcg {
  std::uint64_t state;
  long long next(long long low, long long high) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return low + static_cast<long long>((state >> 33) % static_cast<std::uint64_t>(high - low + 1));
  }
};

// Half-open upper half-plane, angles in [0°, 180°): the positive x-axis belongs to it and the
// negative x-axis does not.
bool upper_half(P d) { return d.y > 0 || (d.y == 0 && d.x > 0); }

// Counter-clockwise angular order of vectors, starting at angle 0.
bool angle_less(P d1, P d2) {
  // Vectors in different halves are ordered by half. Within one half, d1 comes first when d2 is
  // counter-clockwise of it.
  const bool h1 = upper_half(d1), h2 = upper_half(d2);
  if (h1 != h2) return h1;
  return orient(P{0, 0}, d1, d2) > 0;
}

// Index of the unordered pair {u, v} among the 66 pairs of twelve points, in row-major order.
// Examples: (0,1)→0, (0,11)→10, (1,2)→12−1+0=11, (10,11)→120−55+0=65.
int pair_index(int u, int v) {
  if (u > v) std::swap(u, v);
  return u * 12 - u * (u + 1) / 2 + (v - u - 1);
}

// The same for the seven inner points, giving 21 pairs: (0,1)→0, (5,6)→35−15+0=20. The result is a
// bit position in side_patterns.
int inner_pair_line(int a, int b) {
  if (a > b) std::swap(a, b);
  return a * 7 - a * (a + 1) / 2 + (b - a - 1);
}

}  // namespace

Inner inner_configuration(std::uint32_t seed) {
  // The seed only sets the starting state, so each seed always yields the same configuration.
  Lcg lcg{0x9e3779b97f4a7c15ULL ^ (std::uint64_t{seed} * 0x100000001b3ULL)};
  // Whole configurations are redrawn until one passes for both pentagons. The loop has no other
  // exit.
  for (;;) {
    Inner inner{};
    for (P& p : inner) {
      // Rejection sampling: uniform integer points in the square, kept only when inside the disk
      // of radius 560.
      do {
        p = P{lcg.next(-560, 560), lcg.next(-560, 560)};
      } while (p.x * p.x + p.y * p.y > 560 * 560);
    }
    bool ok = true;
    // A configuration must suit both pentagons because data() pairs each family's points with
    // either one.
    for (const Pentagon& pentagon : {regular_pentagon(), irregular_pentagon()}) {
      for (const P& p : inner) ok = ok && inside(pentagon, p);
      ok = ok && general_position(twelve_points(pentagon, inner));
    }
    if (ok) return inner;
  }
}

// Counts the points that lie strictly inside no triangle of three other points. When no three
// points are collinear, these are exactly the convex hull vertices.
int hull_size(const Inner& points) {
  int size = 0;
  for (int p = 0; p < 7; ++p) {
    bool interior = false;
    for (int a = 0; a < 7 && !interior; ++a)
      for (int b = a + 1; b < 7 && !interior; ++b)
        for (int c = b + 1; c < 7 && !interior; ++c) {
          if (p == a || p == b || p == c) continue;
          // p is interior when it lies on the same side of all three edges as the triangle's own
          // turn, whichever way a, b, c run.
          const int s = orient(points[a], points[b], points[c]);
          interior = orient(points[a], points[b], points[p]) == s &&
                     orient(points[b], points[c], points[p]) == s &&
                     orient(points[c], points[a], points[p]) == s;
        }
    if (!interior) ++size;
  }
  return size;
}

std::vector<TypeRecord> type_records() {
  std::vector<TypeRecord> records;
  for (int family = 0; family < 135; ++family) {
    TypeRecord record;
    record.family = family;
    record.points = inner_configuration(static_cast<std::uint32_t>(family));
    record.hull_size = hull_size(record.points);
    // Pair-lines (0,1) and (0,2) meet at inner point 0: a forced crossing.
    record.forced.push_back({0, 1, orient(record.points[0], record.points[1], record.points[2])});
    // One action per record: sign 1 followed by the identity permutation of the seven inner
    // points.
    record.actions.push_back({1, 0, 1, 2, 3, 4, 5, 6});
    // Patterns are taken against the regular pentagon only. Sorting followed by unique keeps each
    // distinct value once, in ascending order.
    std::array<long long, 5> sides = side_patterns(regular_pentagon(), record.points);
    std::sort(sides.begin(), sides.end());
    std::vector<long long> values(sides.begin(), std::unique(sides.begin(), sides.end()));
    // The distinct values form a chain: entry t lists t+1 as its only neighbour, and the last
    // entry lists none. With five distinct values this gives 0–1–2–3–4.
    for (std::size_t t = 0; t < values.size(); ++t) {
      std::vector<int> adjacency;
      if (t + 1 < values.size()) adjacency.push_back(static_cast<int>(t + 1));
      record.patterns.emplace_back(values[t], adjacency);
    }
    records.push_back(record);
  }
  return records;
}

std::string types_text(const std::vector<TypeRecord>& records) {
  std::ostringstream out;
  out << records.size() << '\n';
  for (const TypeRecord& r : records) {
    // The header line holds the family, the hull size and the counts of the forced, action and
    // pattern lines that follow.
    if (r.header.empty())
      out << r.family << ' ' << r.hull_size << ' ' << r.forced.size() << ' ' << r.actions.size()
          << ' ' << r.patterns.size() << '\n';
    else
      out << r.header << '\n';
    // All fourteen coordinates go on one line, each followed by a space.
    for (const P& p : r.points) out << p.x << ' ' << p.y << ' ';
    out << '\n';
    for (const auto& f : r.forced) out << f[0] << ' ' << f[1] << ' ' << f[2] << '\n';
    for (const auto& a : r.actions) {
      for (int v : a) out << v << ' ';
      out << '\n';
    }
    // Each pattern line holds the value, the number of neighbours, then the neighbour indices.
    for (const auto& [value, adjacency] : r.patterns) {
      out << value << ' ' << adjacency.size();
      for (int j : adjacency) out << ' ' << j;
      out << '\n';
    }
  }
  return out.str();
}

int radial_of(const Pentagon& pentagon, P c) {
  std::array<int, 5> counts{};
  for (int i = 0; i < 5; ++i)
    for (int k = 1; k <= 4; ++k) {
      // counts[i] becomes the number of other corners j with c left of i→j. Seen from i, those
      // corners run counter-clockwise, so the count is the index of the gap between i's rays that
      // holds c. Any zero means c lies on a line through two corners.
      const int s = orient(pentagon[i], pentagon[(i + k) % 5], c);
      if (s == 0) return -1;
      if (s > 0) ++counts[i];
    }
  // How the cells are seen: the centre sits between the two diagonals of
  // every corner; the triangle at corner i lies beyond the diagonal that cuts
  // off i; the cell on edge (i, i+1) touches both ends of that edge.
  if (counts == std::array<int, 5>{2, 2, 2, 2, 2}) return 0;
  // Each cell pattern is tried at every rotation i. Counts that match none of the eleven patterns
  // fall through to −1.
  for (int i = 0; i < 5; ++i) {
    auto at = [&](int k) { return counts[(i + k) % 5]; };
    if (at(0) == 2 && at(1) == 3 && at(2) == 2 && at(3) == 2 && at(4) == 1) return 1 + i;
    if (at(0) == 1 && at(1) == 3 && at(2) == 3 && at(3) == 2 && at(4) == 1) return 6 + i;
  }
  return -1;
}

std::vector<RadialRecord> radial_records(const Pentagon& pentagon) {
  // Indexed by radial ID 0–10, each slot holds the first grid point found in that cell.
  std::vector<std::optional<P>> witness(11);
  // A grid with step 7 over the pentagon's bounding square. A cell too thin to contain a grid
  // point makes the check below throw.
  for (long long x = -1200; x <= 1200; x += 7)
    for (long long y = -1200; y <= 1200; y += 7) {
      const P c{x, y};
      if (!inside(pentagon, c)) continue;
      const int id = radial_of(pentagon, c);
      if (id >= 0 && !witness[id]) witness[id] = c;
    }
  std::vector<RadialRecord> records;
  for (int id = 0; id < 11; ++id) {
    check(witness[id].has_value(), "a radial cell has no grid point");
    const P c = *witness[id];
    RadialRecord record;
    record.id = id;
    // bits[a][b] is 1 exactly when c lies right of a→b, and the diagonal stays 0.
    for (int a = 0; a < 5; ++a)
      for (int b = 0; b < 5; ++b)
        record.bits[a][b] = a != b && orient(pentagon[a], pentagon[b], c) < 0 ? 1 : 0;
    // The pencil through c: one directed line strictly inside each gap
    // between consecutive directions toward or away from the outer points.
    std::vector<P> rays;
    // Ten rays from c, one toward and one away from each corner. Since radial_of found c on no
    // line through two corners, the ten directions are distinct and every gap between them is less
    // than a half turn.
    for (const P& q : pentagon) {
      rays.push_back(P{q.x - c.x, q.y - c.y});
      rays.push_back(P{c.x - q.x, c.y - q.y});
    }
    std::sort(rays.begin(), rays.end(), angle_less);
    for (std::size_t r = 0; r < rays.size(); ++r) {
      const P& d1 = rays[r];
      const P& d2 = rays[(r + 1) % rays.size()];
      // Because the gap is under 180°, d1 + d2 lies strictly between d1 and d2. At r = 9 it pairs
      // the last ray with the first one across angle 0.
      const P u{d1.x + d2.x, d1.y + d2.y};
      // Bit a is set when corner a lies left of the line through c with direction u. The ten masks
      // are sorted, so equal pencils give equal lists.
      int mask = 0;
      for (int a = 0; a < 5; ++a)
        if (orient(P{0, 0}, u, P{pentagon[a].x - c.x, pentagon[a].y - c.y}) > 0) mask |= 1 << a;
      record.masks.push_back(mask);
    }
    std::sort(record.masks.begin(), record.masks.end());
    records.push_back(record);
  }
  return records;
}

std::string radials_text(const std::vector<RadialRecord>& records, const std::string& header) {
  std::ostringstream out;
  // Output is the header, then for each record its id, the 25 bits row by row, and the ten masks.
  out << header << '\n';
  for (const RadialRecord& r : records) {
    out << r.id;
    for (const auto& row : r.bits)
      for (int bit : row) out << ' ' << bit;
    for (int mask : r.masks) out << ' ' << mask;
    out << '\n';
  }
  return out.str();
}

std::array<std::array<std::array<std::int32_t, 5>, 5>, 11> signed_matrices(
    const std::vector<RadialRecord>& records) {
  // Turns the bits back into orient's sign: +1 where c is left of a→b, −1 where it is right, 0 on
  // the diagonal. The record id picks the slot, and ids absent from records leave all-zero
  // matrices.
  std::array<std::array<std::array<std::int32_t, 5>, 5>, 11> m{};
  for (const RadialRecord& r : records)
    for (int a = 0; a < 5; ++a)
      for (int b = 0; b < 5; ++b) m[r.id][a][b] = a == b ? 0 : (r.bits[a][b] ? -1 : 1);
  return m;
}

// The unordered pair index times two, plus one when u > v, so id ^ 1 is the reverse direction.
// Examples: (0,1)→0, (1,0)→1, (4,1)→2·13+1=27.
int direction_id(int u, int v) { return 2 * pair_index(u, v) + (u > v ? 1 : 0); }

// For each other point q there are two rays around p: the ray toward q, labelled p→q, and the
// opposite ray, labelled q→p. With 11 other points that makes 22 rays. In general position they
// are distinct, and the ray at position k+11 is the opposite of the ray at position k.
std::vector<int> ccw_directions(const std::vector<P>& points, int p, int start) {
  std::vector<std::pair<P, int>> rays;
  for (int q = 0; q < static_cast<int>(points.size()); ++q) {
    if (q == p) continue;
    const P d{points[q].x - points[p].x, points[q].y - points[p].y};
    rays.push_back({d, direction_id(p, q)});
    rays.push_back({P{-d.x, -d.y}, direction_id(q, p)});
  }
  std::sort(rays.begin(), rays.end(),
            [](const auto& r1, const auto& r2) { return angle_less(r1.first, r2.first); });
  std::vector<int> ids;
  for (const auto& r : rays) ids.push_back(r.second);
  const auto first = std::find(ids.begin(), ids.end(), start);
  check(first != ids.end(), "start direction not around the point");
  // After the check confirms that start is present, rotating makes it position 0 while the
  // counter-clockwise order is kept.
  std::rotate(ids.begin(), first, ids.end());
  return ids;
}

// Two directions are neighbours when they are consecutive around some point, including last→first.
// That gives 12 × 22 = 264 adjacencies. Because each cycle closes, the start direction does not
// change which pairs are adjacent.
std::optional<std::array<int, 132>> proper_colouring(const std::vector<P>& points) {
  std::array<std::vector<int>, 132> neighbours;
  for (int p = 0; p < 12; ++p) {
    const std::vector<int> cycle = ccw_directions(points, p, direction_id(p, p == 0 ? 1 : 0));
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      const int u = cycle[i], v = cycle[(i + 1) % cycle.size()];
      neighbours[u].push_back(v);
      neighbours[v].push_back(u);
    }
  }
  std::array<int, 132> colour;
  colour.fill(-1);
  // The budget bounds the number of search calls. Once it is spent, every pending call fails, so
  // nullopt can mean the search gave up rather than that no colouring exists.
  long budget = 2000000;
  // Most constrained direction first, plain backtracking.
  std::function<bool(int)> search = [&](int coloured) -> bool {
    if (coloured == 132) return true;
    if (--budget < 0) return false;
    // Picks the uncoloured direction whose neighbours already use the most distinct colours,
    // tracked as a bitmask. Ties go to the lowest index.
    int best = -1, best_used = -1;
    for (int d = 0; d < 132; ++d) {
      if (colour[d] >= 0) continue;
      int used = 0;
      for (int n : neighbours[d])
        if (colour[n] >= 0) used |= 1 << colour[n];
      const int count = __builtin_popcount(used);
      if (count > best_used) best = d, best_used = count;
    }
    // Colours are tried in the order 0, 1, 2, and each one is undone before the next is tried.
    for (int c = 0; c < 3; ++c) {
      bool free = true;
      for (int n : neighbours[best]) free = free && colour[n] != c;
      if (!free) continue;
      colour[best] = c;
      if (search(coloured + 1)) return true;
      colour[best] = -1;
    }
    return false;
  };
  if (!search(0)) return std::nullopt;
  return colour;
}

std::string Row::text() const {
  std::ostringstream out;
  // Row layout: profile, family, id, five patterns, seven radials, signs, colours.
  // graph_checker_test reads the committed samples.txt back in this same order.
  out << profile << ' ' << family << ' ' << sample_id;
  for (long long p : patterns) out << ' ' << p;
  for (long long r : radials) out << ' ' << r;
  out << ' ' << signs << ' ' << colours << '\n';
  return out.str();
}

std::vector<P> twelve_points(const Pentagon& pentagon, const Inner& inner) {
  // Outer points take indices 0–4 and inner points 5–11. Direction IDs and triple signs depend on
  // this order.
  std::vector<P> points(pentagon.begin(), pentagon.end());
  points.insert(points.end(), inner.begin(), inner.end());
  return points;
}

// Bit inner_pair_line(a, b) of patterns[o] is set when outer point o lies left of inner a→b with a
// < b. With 21 bits, every value is below 2^21.
std::array<long long, 5> side_patterns(const Pentagon& pentagon, const Inner& inner) {
  std::array<long long, 5> patterns{};
  for (int o = 0; o < 5; ++o)
    for (int a = 0; a < 7; ++a)
      for (int b = a + 1; b < 7; ++b)
        if (orient(inner[a], inner[b], pentagon[o]) > 0)
          patterns[o] |= 1LL << inner_pair_line(a, b);
  return patterns;
}

// Linear search in lexicographic order: (0,1,2)→0, (0,1,3)→1, (9,10,11)→219. Arguments that are
// not an increasing in-range triple throw.
int triple_index(int a, int b, int c) {
  int t = 0;
  for (int i = 0; i < 12; ++i)
    for (int j = i + 1; j < 12; ++j)
      for (int k = j + 1; k < 12; ++k, ++t)
        if (i == a && j == b && k == c) return t;
  throw std::logic_error("fixture: not a triple");
}

std::optional<Row> make_row(const Pentagon& pentagon, const Inner& inner, int family,
                            std::uint64_t sample_id) {
  const std::vector<P> points = twelve_points(pentagon, inner);
  // A row is refused when three points are collinear, an inner point gets radial −1, no colouring
  // is found, or all five patterns are equal.
  if (!general_position(points)) return std::nullopt;
  Row row;
  row.points = points;
  row.family = family;
  row.sample_id = sample_id;
  row.patterns = side_patterns(pentagon, inner);
  for (int k = 0; k < 7; ++k) {
    row.radials[k] = radial_of(pentagon, inner[k]);
    if (row.radials[k] < 0) return std::nullopt;
  }
  // 220 signs, one per triple a < b < c, in triple_index order. General position leaves only + and
  // −.
  for (int a = 0; a < 12; ++a)
    for (int b = a + 1; b < 12; ++b)
      for (int c = b + 1; c < 12; ++c)
        row.signs.push_back(orient(points[a], points[b], points[c]) > 0 ? '+' : '-');
  const auto colouring = proper_colouring(points);
  if (!colouring) return std::nullopt;
  for (int c : *colouring) row.colours.push_back(static_cast<char>('0' + c));
  // The profile lists the multiplicities of the five pattern values, largest first, as decimal
  // digits. Patterns {A, A, B, C, C} give 2, 1, 2 → 2, 2, 1 → 221. Five distinct values give
  // 11111, and five equal values give 5, which is refused.
  std::map<long long, int> multiplicity;
  for (long long p : row.patterns) ++multiplicity[p];
  std::vector<int> sizes;
  for (const auto& entry : multiplicity) sizes.push_back(entry.second);
  std::sort(sizes.rbegin(), sizes.rend());
  row.profile = 0;
  for (int s : sizes) row.profile = row.profile * 10 + s;
  if (row.profile == 5) return std::nullopt;
  return row;
}

const Data& data() {
  // The lambda runs only on the first call, and the language makes initialising a function-local
  // static thread-safe.
  static const Data built = [] {
    Data d;
    d.types = type_records();
    d.radials = radial_records(regular_pentagon());
    std::uint64_t id = 1;
    // Families 0, 9, …, 126 (15 of them) times two pentagons give at most 30 rows. Ids count
    // accepted rows only, so they run from 1 without gaps.
    for (int family = 0; family < 135; family += 9)
      for (const Pentagon& pentagon : {regular_pentagon(), irregular_pentagon()}) {
        const auto row = make_row(pentagon, d.types[family].points, family, id);
        if (row) {
          d.rows.push_back(*row);
          ++id;
        }
      }
    check(d.rows.size() >= 10, "too few colourable fixture rows");
    return d;
  }();
  return built;
}

}  // namespace sifter_test

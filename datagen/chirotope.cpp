/*
 * Stores the orientation sign of each triple of up to nine elements in one array indexed by sorted
 * triple, and builds the relations that decide validity. An ordered triple is reduced to its
 * sorted index plus the parity of the sort, which SignMap::get, SignMap::set and every Relation
 * factor use. is_valid builds the relations per element count and thread on first use, then
 * requires every sign to be nonzero and no relation to fail.
 */
#include "datagen/chirotope.hpp"

#include <stdexcept>
#include <utility>

namespace datagen {

namespace {

struct TripleTable {
  // Only entries with i < j < k are filled, and any other order reads 0, so callers must pass a
  // sorted triple of distinct elements. C(9, 3) = 84 fits in int8_t.
  std::array<std::array<std::array<int8_t, MAX_ELEMENTS>, MAX_ELEMENTS>, MAX_ELEMENTS> index{};
  // Triples are numbered by their largest element first (colex order), so the
  // triples of 0..m-1 are exactly the first C(m, 3) indices for every m.
  TripleTable() {
    int t = 0;
    for (int k = 0; k < MAX_ELEMENTS; ++k)
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < j; ++i) index[i][j][k] = static_cast<int8_t>(t++);
  }
};

const TripleTable& triples() {
  static const TripleTable table;
  return table;
}

// Sorts (a, b, c) and returns the parity of the sort (+1 even, -1 odd).
int sort_triple(int& a, int& b, int& c) {
  // Each of the three compare-swaps flips the parity: (2, 0, 1) swaps twice to reach (0, 1, 2) and
  // returns +1, a cyclic shift being even.
  int parity = 1;
  if (a > b) {
    std::swap(a, b);
    parity = -parity;
  }
  if (b > c) {
    std::swap(b, c);
    parity = -parity;
  }
  if (a > b) {
    std::swap(a, b);
    parity = -parity;
  }
  return parity;
}

// A reference to the sign of an ordered triple: sorted index and parity.
std::pair<uint8_t, int8_t> reference(int a, int b, int c) {
  const int parity = sort_triple(a, b, c);
  return {static_cast<uint8_t>(triple_index(a, b, c)), static_cast<int8_t>(parity)};
}

}  // namespace

int triple_index(int i, int j, int k) { return triples().index[i][j][k]; }

int pair_index(int a, int b, int n) {
  int index = 0;
  // Pairs starting at u < a number n - 1 - u each. For n = 4, the pair (1, 3) gives 3 + 1 = 4.
  for (int u = 0; u < a; ++u) index += n - 1 - u;
  return index + (b - a - 1);
}

int SignMap::get(int a, int b, int c) const {
  const int parity = sort_triple(a, b, c);
  return parity * sign[triple_index(a, b, c)];
}

void SignMap::set(int a, int b, int c, int s) {
  const int parity = sort_triple(a, b, c);
  // Stores parity * s, so get on the same ordered triple returns parity * parity * s = s.
  sign[triple_index(a, b, c)] = static_cast<int8_t>(parity * s);
}

SignMap sign_map_of(const std::vector<Point>& points) {
  if (points.size() > MAX_ELEMENTS) throw std::logic_error("too many points for a sign map");
  SignMap map;
  map.m = static_cast<int>(points.size());
  for (int k = 0; k < map.m; ++k)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < j; ++i) map.set(i, j, k, orient(points[i], points[j], points[k]));
  return map;
}

std::vector<Relation> validity_relations(int m) {
  std::vector<Relation> relations;
  for (int a = 0; a < m; ++a) {
    std::vector<int> others;
    for (int e = 0; e < m; ++e)
      if (e != a) others.push_back(e);
    const int r = static_cast<int>(others.size());
    for (int i = 0; i < r; ++i)
      for (int j = i + 1; j < r; ++j)
        for (int k = j + 1; k < r; ++k)
          for (int l = k + 1; l < r; ++l) {
            const int x = others[i], y = others[j], z = others[k], w = others[l];
            // For a base element a and four others x < y < z < w, the terms are [a x y][a z w],
            // -[a x z][a y w] and [a x w][a y z]. Each triple becomes its sorted index, and the
            // two sort parities fold into the factor.
            const std::array<std::array<int, 4>, 3> terms{
                {{x, y, z, w}, {x, z, y, w}, {x, w, y, z}}};
            const std::array<int, 3> outer_sign{1, -1, 1};
            Relation relation;
            relation.products = true;
            for (int t = 0; t < 3; ++t) {
              const auto first = reference(a, terms[t][0], terms[t][1]);
              const auto second = reference(a, terms[t][2], terms[t][3]);
              relation.index[2 * t] = first.first;
              relation.index[2 * t + 1] = second.first;
              relation.factor[t] =
                  static_cast<int8_t>(outer_sign[t] * first.second * second.second);
            }
            relations.push_back(relation);
          }
  }
  for (int p1 = 0; p1 < m; ++p1)
    for (int p2 = p1 + 1; p2 < m; ++p2)
      for (int p3 = p2 + 1; p3 < m; ++p3)
        for (int p4 = p3 + 1; p4 < m; ++p4) {
          const std::array<int, 4> p{p1, p2, p3, p4};
          Relation relation;
          for (int i = 0; i < 4; ++i) {
            std::array<int, 3> rest{};
            int n = 0;
            for (int e = 0; e < 4; ++e)
              if (e != i) rest[n++] = p[e];
            // p is sorted, so rest is sorted and needs no parity. For real points the four
            // alternating determinants sum to zero, so their signs cannot all be equal.
            relation.index[i] = static_cast<uint8_t>(triple_index(rest[0], rest[1], rest[2]));
            // (-1)^i for i = 1..4, written 0-based.
            relation.factor[i] = static_cast<int8_t>(i % 2 == 0 ? -1 : 1);
          }
          relations.push_back(relation);
        }
  return relations;
}

Relation inside_triangle(int a, int b, int c, int x) {
  Relation relation;
  const std::array<std::array<int, 3>, 4> terms{{{a, b, x}, {b, c, x}, {c, a, x}, {a, b, c}}};
  for (int t = 0; t < 4; ++t) {
    const auto ref = reference(terms[t][0], terms[t][1], terms[t][2]);
    relation.index[t] = ref.first;
    // The factor is the sort parity, so each term equals the sign of the triple in the order
    // listed.
    relation.factor[t] = ref.second;
  }
  return relation;
}

std::array<int, 3> triple_corners(int index) {
  static const auto corners = [] {
    std::array<std::array<int, 3>, MAX_TRIPLES> table{};
    for (int k = 0; k < MAX_ELEMENTS; ++k)
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < j; ++i) table[triple_index(i, j, k)] = {i, j, k};
    return table;
  }();
  return corners[index];
}

uint32_t relation_elements(const Relation& relation) {
  uint32_t elements = 0;
  const int count = relation.products ? 6 : 4;
  for (int t = 0; t < count; ++t)
    for (int e : triple_corners(relation.index[t])) elements |= 1u << e;
  return elements;
}

bool is_valid(const SignMap& map) {
  static thread_local std::array<std::vector<Relation>, MAX_ELEMENTS + 1> cache;
  auto& relations = cache[map.m];
  if (relations.empty()) relations = validity_relations(map.m);
  // Only the first C(m, 3) positions belong to m elements; for m = 5 these are 10 signs. A 0 from
  // collinear points fails here, before any relation is tried.
  for (int t = 0; t < map.m * (map.m - 1) * (map.m - 2) / 6; ++t)
    if (map.sign[t] != 1 && map.sign[t] != -1) return false;
  for (const Relation& relation : relations)
    if (relation.fails(map.sign.data())) return false;
  return true;
}

}  // namespace datagen

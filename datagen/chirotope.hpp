// Orientation signs of integer points and abstract sign maps on a few elements,
// with the validity test (three-term Grassmann–Plücker relations and acyclicity)
// that decides realizability for up to eight elements.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace datagen {

struct Point {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const Point&) const = default;
};

// Exact for coordinates far beyond anything the generator produces.
inline int orient(const Point& p, const Point& q, const Point& r) {
  const __int128 d = static_cast<__int128>(q.x - p.x) * (r.y - p.y) -
                     static_cast<__int128>(r.x - p.x) * (q.y - p.y);
  return (d > 0) - (d < 0);
}

inline constexpr int MAX_ELEMENTS = 9;
inline constexpr int MAX_TRIPLES = 84;  // C(9, 3)

// Storage position of the sorted triple i < j < k: triples are numbered by
// their largest element first, so the triples of 0..m-1 take the first C(m, 3)
// positions and one index serves every element count m <= 9. (The files use
// lexicographic triple order; see lexicographic_triples.)
int triple_index(int i, int j, int k);

// The sorted triple stored at a position (inverse of triple_index).
std::array<int, 3> triple_corners(int index);

// Index of pair a < b among the pairs of 0..n-1 in lexicographic order.
int pair_index(int a, int b, int n);

// A sign map on m <= 9 elements, one sign per sorted triple.
struct SignMap {
  int m = 0;
  std::array<int8_t, MAX_TRIPLES> sign{};

  // The sign of an ordered triple of distinct elements (alternating).
  int get(int a, int b, int c) const;
  // Sets the sign of the ordered triple (a, b, c).
  void set(int a, int b, int c, int s);
};

SignMap sign_map_of(const std::vector<Point>& points);

// Alternating, every three-term Grassmann–Plücker relation, acyclic.
bool is_valid(const SignMap& map);

// A constraint on a sign map that fails when all of its terms are equal: either
// three products of two signs (a Grassmann–Plücker relation) or four single
// signs (an acyclicity 4-set, or a point inside a triangle).
struct Relation {
  bool products = false;
  std::array<uint8_t, 8> index{};
  std::array<int8_t, 4> factor{};

  bool fails(const int8_t* sign) const {
    if (products) {
      const int t0 = factor[0] * sign[index[0]] * sign[index[1]];
      const int t1 = factor[1] * sign[index[2]] * sign[index[3]];
      const int t2 = factor[2] * sign[index[4]] * sign[index[5]];
      return t0 == t1 && t1 == t2;
    }
    const int t0 = factor[0] * sign[index[0]];
    return t0 == factor[1] * sign[index[1]] && t0 == factor[2] * sign[index[2]] &&
           t0 == factor[3] * sign[index[3]];
  }
};

// Every Grassmann–Plücker relation and every acyclicity 4-set on m elements.
std::vector<Relation> validity_relations(int m);

// "Element x lies in the triangle a b c": x and the triangle's corners all
// see the same orientation.
Relation inside_triangle(int a, int b, int c, int x);

// The elements a relation reads (as a bit set).
uint32_t relation_elements(const Relation& relation);

}  // namespace datagen

// Order types of small point sets: canonical form, hull size, symmetry group,
// forced crossing orders, and the seeded search that finds every order type of
// n points in general position together with a small generic representative.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "datagen/chirotope.hpp"

namespace datagen {

// The triples a < b < c of 0..n-1 in lexicographic order.
std::vector<std::array<int, 3>> lexicographic_triples(int n);

// The signs of all triples in lexicographic order as a bit string, 1 for +1,
// the first triple most significant; the points relabelled by `perm` (new label
// i is old label perm[i]) and mirrored when `mirror` is set.
uint64_t triple_bits(const SignMap& map, const std::array<int, 9>& perm, bool mirror);
uint64_t triple_bits(const SignMap& map);

struct CanonicalForm {
  uint64_t bits = 0;
  std::array<int, 9> perm{};
  bool mirror = false;
};

// The largest bit string over every relabelling and the mirror image.
CanonicalForm canonical_form(const SignMap& map);

// The points in the labelling (and mirror image) of the canonical form.
std::vector<Point> canonical_points(const std::vector<Point>& points);

bool general_position(const std::vector<Point>& points);

// No two pair-lines parallel and no three through one point other than an
// inner point.
bool generic_arrangement(const std::vector<Point>& points);

int hull_size(const SignMap& map);

struct Symmetry {
  int sign = 1;
  std::array<int, 9> perm{};
};

// Every relabelling that keeps or reverses all orientations, in ascending
// lexicographic order of perm (the identity first).
std::vector<Symmetry> automorphisms(const SignMap& map);

struct ForcedOrder {
  int line_u = 0;
  int line_v = 0;
  int orientation = 0;
};

// Pair-line pairs U < V meeting inside the hull in every realization (a shared
// point, or crossing segments), with the sign of their direction cross product.
std::vector<ForcedOrder> forced_orders(const std::vector<Point>& points);

struct OrderType {
  uint64_t bits = 0;          // canonical bit string
  int hull = 0;               // hull size
  std::vector<Point> points;  // representative, canonical labelling
};

struct SearchPlan {
  int n = 6;
  int expected = 16;
  uint64_t seed = 1;
  int64_t iterations = 200000;
  int64_t bound = 1000;  // largest coordinate magnitude of a representative
  bool require_generic = true;
  int64_t smallest_box = 4;  // first uniform box half-width
  bool prefer_small = true;  // keep the smallest representative, else the first
};

// Runs the seeded search and returns the order types in family order (hull
// size descending, then canonical bit string descending). Throws when fewer
// than plan.expected types, or a type without representative, came up.
std::vector<OrderType> find_order_types(const SearchPlan& plan);

// Deterministic generator (splitmix64): the data files must not depend on the
// standard library's distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in 0..n-1 (n > 0); the modulo bias is irrelevant here.
  uint64_t below(uint64_t n) { return next() % n; }
  int64_t between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo + 1)));
  }

 private:
  uint64_t state_;
};

}  // namespace datagen

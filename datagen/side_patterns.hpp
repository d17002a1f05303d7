// Side patterns of an outer point and the directed adjacency between them,
// decided on abstract sign maps: a pattern is listed when the inner points plus
// one point x with that pattern form a valid sign map with x outside every
// inner triangle; q may follow p when inner points, x with p and y with q form
// a valid sign map with every inner point left of x -> y.
#pragma once

#include <cstdint>
#include <vector>

#include "datagen/chirotope.hpp"

namespace datagen {

// Patterns of the inner sign map (n = map.m inner points) in increasing order.
std::vector<uint32_t> side_patterns(const SignMap& inner);

// For each pattern index, the indices of the patterns that may follow it.
std::vector<std::vector<int>> pattern_adjacency(const SignMap& inner,
                                                const std::vector<uint32_t>& patterns);

// The sign map of the inner points, x (element n) with pattern p and, when
// `with_y`, y (element n + 1) with pattern q and chi(x, y, a) = +1 for all a.
SignMap extended_map(const SignMap& inner, uint32_t p, bool with_y = false, uint32_t q = 0);

}  // namespace datagen

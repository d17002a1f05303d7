// The type's symmetry group acting on pattern indices: images by the signed-action
// rule, and the checks that make the group act on frames (so that orbits can be
// counted by Burnside's lemma).
#pragma once

#include <cstdint>
#include <vector>

#include "census/type_record.hpp"

namespace census {

// Side pattern of the image of an outer point with pattern p: bit (a, b) of the image
// is bit (perm[a], perm[b]) of p, inverted when perm[a] > perm[b] and again for sign -1.
uint16_t image_pattern(uint16_t p, const SignedAction& action);

struct GroupElement {
  int sign = 1;                // -1: the image frame is read backwards
  bool trivial = false;        // maps every pattern to itself and keeps the direction
  std::vector<uint8_t> image;  // image pattern index of each pattern index
  std::vector<uint8_t> inverse;
};

// One element per listed action. Throws when an image is not a listed pattern, when
// the actions are not a group (identity, closed under composition, no repeats), or when
// an action does not carry the directed adjacency onto itself (reversed for sign -1).
std::vector<GroupElement> build_group(const TypeRecord& record);

}  // namespace census

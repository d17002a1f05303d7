// Frames fixed by one element of the group of actions and rotations. Such frames
// are rare and are found by a constrained search: a fixed frame is determined by a
// few of its slots, the others being images of those.
#pragma once

#include <array>
#include <cstdint>

#include "census/closure.hpp"
#include "census/profiles.hpp"
#include "census/symmetry.hpp"

namespace census {

// The element (g, rotation) maps the frame f to the frame t -> g.image[f[(rotation +
// g.sign * t) mod 6]]: the image read from slot `rotation` onwards, backwards for
// sign -1. Returns the number of frames it fixes, per profile.
std::array<uint64_t, PROFILES> count_fixed_frames(const StepTable& steps, const GroupElement& g,
                                                  int rotation);

}  // namespace census

// Cells of the dual arrangement of the inner points: point i becomes the great
// circle of (x_i, y_i, 1), and pair-line L = (a, b) meets the arrangement in the
// antipodal vertices 2L + 1 (v_a x v_b) and 2L. Everything follows from the
// order type, since vertex 2L + 1 is on the positive side of circle c exactly
// when chi(a, b, c) = +1.
#pragma once

#include <vector>

#include "datagen/chirotope.hpp"

namespace datagen {

// The cells with five or six vertices (one of each antipodal pair, the one
// positive on circle 0), ordered by their sorted vertex lists; each face's
// vertex codes in cyclic order from the smallest, toward its smaller neighbour.
std::vector<std::vector<int>> fixed_inner_faces(const SignMap& inner);

}  // namespace datagen

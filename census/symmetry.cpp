/*
 * Turns a type record's signed relabellings into permutations of pattern indices. build_group
 * first checks that the listed actions form a group. It then maps each pattern through each
 * action, looks the image up among the listed patterns and checks that the directed successor
 * relation is carried onto itself, reversed for sign -1.
 */
#include "census/symmetry.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace census {
namespace {

int line_index(int a, int b) {
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  // Pairs whose first element is u < lo number 5 - u each. Summing those and adding the offset hi
  // - lo - 1 simplifies to this, and the result does not depend on argument order.
  return lo * (9 - lo) / 2 + hi - 1;  // (0,1) -> 0, (0,5) -> 4, (1,2) -> 5, (4,5) -> 14
}

// Relabelling then relabelling: new label i is old label first.perm[second.perm[i]].
SignedAction compose(const SignedAction& first, const SignedAction& second) {
  SignedAction c;
  c.sign = first.sign * second.sign;
  for (int i = 0; i < 6; ++i) c.perm[i] = first.perm[second.perm[i]];
  return c;
}

bool same(const SignedAction& x, const SignedAction& y) {
  return x.sign == y.sign && x.perm == y.perm;
}

// A finite set that contains the identity and is closed under composition is a group, so inverses
// need no separate check.
void check_group(const std::vector<SignedAction>& actions) {
  const SignedAction identity{1, {0, 1, 2, 3, 4, 5}};
  const auto listed = [&](const SignedAction& a) {
    return std::any_of(actions.begin(), actions.end(),
                       [&](const SignedAction& b) { return same(a, b); });
  };
  if (!listed(identity)) throw std::runtime_error("Actions lack the identity");
  for (size_t i = 0; i < actions.size(); ++i)
    for (size_t j = i + 1; j < actions.size(); ++j)
      if (same(actions[i], actions[j])) throw std::runtime_error("Action listed twice");
  for (const SignedAction& a : actions)
    for (const SignedAction& b : actions)
      if (!listed(compose(a, b))) throw std::runtime_error("Actions not closed under composition");
}

}  // namespace

uint16_t image_pattern(uint16_t p, const SignedAction& action) {
  uint16_t q = 0;
  int k = 0;
  for (int a = 0; a < 6; ++a) {
    for (int b = a + 1; b < 6; ++b, ++k) {
      const int pa = action.perm[a];
      const int pb = action.perm[b];
      int bit = (p >> line_index(pa, pb)) & 1;
      // line_index ignores argument order, so when the relabelling reverses the pair, the stored
      // bit belongs to the opposite direction and is inverted.
      if (pa > pb) bit ^= 1;
      if (action.sign < 0) bit ^= 1;
      q = static_cast<uint16_t>(q | (bit << k));
    }
  }
  return q;
}

std::vector<GroupElement> build_group(const TypeRecord& record) {
  check_group(record.actions);
  const size_t count = record.patterns.size();
  std::array<int, ALL_LINES + 1> index_of;
  index_of.fill(-1);
  for (size_t j = 0; j < count; ++j) index_of[record.patterns[j]] = static_cast<int>(j);
  std::vector<std::vector<bool>> adjacent(count, std::vector<bool>(count, false));
  for (size_t j = 0; j < count; ++j)
    for (int n : record.successors[j]) adjacent[j][n] = true;

  std::vector<GroupElement> group;
  for (const SignedAction& action : record.actions) {
    GroupElement g;
    g.sign = action.sign;
    g.image.resize(count);
    g.inverse.resize(count);
    g.trivial = action.sign > 0;
    for (size_t j = 0; j < count; ++j) {
      const int image = index_of[image_pattern(record.patterns[j], action)];
      if (image < 0) throw std::runtime_error("Side patterns not closed under an action");
      g.image[j] = static_cast<uint8_t>(image);
      // A permutation of labels moves and flips bits bijectively, so distinct patterns have
      // distinct images and every inverse entry gets written.
      g.inverse[image] = static_cast<uint8_t>(j);
      if (static_cast<size_t>(image) != j) g.trivial = false;
    }
    for (size_t i = 0; i < count; ++i)
      for (size_t j = 0; j < count; ++j) {
        // For sign -1 the image frame is read backwards, so an edge i -> j must map to image(j) ->
        // image(i).
        const bool moved =
            g.sign > 0 ? adjacent[g.image[i]][g.image[j]] : adjacent[g.image[j]][g.image[i]];
        if (adjacent[i][j] != moved)
          throw std::runtime_error("Adjacency not invariant under an action");
      }
    group.push_back(std::move(g));
  }
  return group;
}

}  // namespace census

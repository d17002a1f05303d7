#include "census/burnside.hpp"

#include <stdexcept>
#include <vector>

#include "census/closure.hpp"
#include "census/fixed_frames.hpp"
#include "census/symmetry.hpp"

namespace census {
namespace {

// Burnside needs the group to act on frames: an action must carry admissible steps
// onto admissible steps (reversed for sign -1). The adjacency part is checked with the
// group; this adds the forced orders.
void check_steps_invariant(const StepTable& steps, const std::vector<GroupElement>& group) {
  for (const GroupElement& g : group)
    for (int i = 0; i < steps.count; ++i)
      for (int j = 0; j < steps.count; ++j) {
        const bool moved = g.sign > 0 ? steps.allowed(g.image[i], g.image[j])
                                      : steps.allowed(g.image[j], g.image[i]);
        if (steps.allowed(i, j) != moved)
          throw std::runtime_error("Forced orders not invariant under an action");
      }
}

}  // namespace

Census take_census(const TypeRecord& record, const CensusOptions& options) {
  const std::vector<GroupElement> group = build_group(record);
  const StepTable steps = build_steps(record, options.judge_forced);
  check_steps_invariant(steps, group);

  Census census;
  census.cycles = count_closed_cycles(steps);
  census.group_order = 6 * group.size();
  // A frame of n distinct patterns is a closed cycle of n patterns (counted once
  // as a cyclic sequence), a composition of six giving each pattern its slots, and
  // one of six starting slots; distinct patterns make all six rotations distinct.
  std::array<u128, PROFILES> fixed_all{};
  for (int n = 2; n <= 6; ++n)
    for (int i = 0; i < PROFILES; ++i)
      fixed_all[i] += static_cast<u128>(6) * compositions()[n][i] * census.cycles.by_length[n];

  std::array<u128, PROFILES> sum{};
  for (const GroupElement& g : group) {
    for (int rotation = 0; rotation < 6; ++rotation) {
      if (g.trivial && rotation == 0) {
        for (int i = 0; i < PROFILES; ++i) sum[i] += fixed_all[i];
        continue;
      }
      const auto fixed = count_fixed_frames(steps, g, rotation);
      for (int i = 0; i < PROFILES; ++i) sum[i] += fixed[i];
    }
  }
  if (census.group_order == 0) throw std::runtime_error("Type without actions");
  for (int i = 0; i < PROFILES; ++i) {
    if (sum[i] % census.group_order != 0)
      throw std::logic_error("Fixed frames do not add up to whole orbits");
    const u128 orbits = sum[i] / census.group_order;
    if (orbits > UINT64_MAX / 2) throw std::logic_error("Orbit count out of range");
    census.frames[i] = static_cast<uint64_t>(orbits);
    census.all_profiles += census.frames[i];
  }
  return census;
}

}  // namespace census

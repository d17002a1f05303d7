// The census of one inner type: its frames counted up to symmetry by Burnside's
// lemma over the group of its actions combined with the six rotations of the hexagon.
#pragma once

#include <array>
#include <cstdint>

#include "census/cycle_count.hpp"
#include "census/profiles.hpp"
#include "census/type_record.hpp"

namespace census {

struct CensusOptions {
  bool judge_forced = true;  // false only in the tests that show the forced orders matter
};

struct Census {
  std::array<uint64_t, PROFILES> frames{};  // orbits of frames, per profile
  uint64_t all_profiles = 0;
  CycleCounts cycles;        // every closed pattern cycle, no symmetry
  uint64_t group_order = 0;  // actions times six rotations
};

Census take_census(const TypeRecord& record, const CensusOptions& options = {});

}  // namespace census

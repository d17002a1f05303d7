// Counts every closed pattern cycle of a type, with no symmetry taken into account:
// each cycle once, as a cyclic sequence in its own direction (a cycle and its reverse
// are two cycles when both close).
#pragma once

#include <array>
#include <cstdint>

#include "census/closure.hpp"

namespace census {

struct CycleCounts {
  std::array<uint64_t, 7> by_length{};  // entries 2 to 6 are used
  uint64_t nodes = 0;                   // paths visited, for the report of the work done
};

CycleCounts count_closed_cycles(const StepTable& steps);

}  // namespace census

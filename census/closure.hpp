// When a cyclic sequence of side patterns is a closed pattern cycle, judged from
// the patterns themselves: distinct patterns, every step a directed adjacency
// (the closing step included) that respects every forced crossing order, and
// every pair-line crossed exactly twice.
//
// A forced record (U, V, o) fixes the cyclic order of the four crossings of U and
// V. Projected onto the two bits (bit U, bit V), a closed walk that crosses each
// line twice goes once around the square 00 -> 10 -> 11 -> 01 -> 00, in that sense
// for o > 0 (crossings u0, v0, u1, v1, where u0 leaves side 0 of U) and in the other
// for o < 0. A step that flips both bits crosses both lines at once, imposes no
// order, and can be read either way round. So the order holds exactly when every
// step that flips just one of the two bits turns the right way: a step that flips
// only U starts where the two bits are equal (o > 0) or differ (o < 0), one that
// flips only V the opposite. That is a property of each step alone, wherever the
// walk starts, so it folds into the table of admissible steps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "census/type_record.hpp"

namespace census {

using u128 = unsigned __int128;

inline bool has(u128 set, int i) { return ((set >> i) & 1) != 0; }

// Whether the step from side pattern p to side pattern q respects every forced order.
bool forced_orders_allow(uint16_t p, uint16_t q, const std::vector<ForcedOrder>& forced);

struct StepTable {
  int count = 0;                                 // number of patterns
  std::array<uint16_t, MAX_PATTERNS> pattern{};  // side pattern of each index
  std::array<u128, MAX_PATTERNS> adjacent{};     // listed successors
  std::array<u128, MAX_PATTERNS> out{};          // admissible successors
  std::array<u128, MAX_PATTERNS> in{};           // admissible predecessors
  bool allowed(int from, int to) const { return has(out[from], to); }
};

// With judge_forced false the forced orders are ignored (only the census's tests
// use that, to show that the orders matter).
StepTable build_steps(const TypeRecord& record, bool judge_forced);

enum class Verdict {
  closed,
  bad_length,           // fewer than 2 or more than 6 patterns
  repeated_pattern,     // a pattern occurs twice
  not_adjacent,         // some step (the closing one included) is not listed
  forced_order_broken,  // some step turns against a forced order
  line_not_crossed,     // some pair-line is never crossed
  line_crossed_again,   // some pair-line is crossed more than twice
};

// Judges the cycle cycle[0] -> cycle[1] -> ... -> cycle[n-1] -> cycle[0] of pattern
// indices (each below steps.count).
Verdict judge_cycle(const StepTable& steps, const int* cycle, int n);

// The profile index (position in PROFILE_CODES) of a sequence of six pattern indices
// read cyclically, or -1 when it is not a frame: its cyclic blocks of equal patterns
// must form a closed pattern cycle.
int judge_frame(const StepTable& steps, const std::array<int, 6>& frame);

}  // namespace census

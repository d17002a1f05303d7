/*
 * Builds the table of admissible steps between side patterns from a type record's successor lists,
 * dropping any step that breaks a forced order. That table is then used to judge pattern cycles
 * and six-slot frames. build_steps must run first; judge_cycle and judge_frame only read the
 * StepTable it returns. judge_frame folds runs of equal slots into blocks, has judge_cycle judge
 * the block sequence, and maps the block sizes to a profile.
 */
#include "census/closure.hpp"

#include "census/profiles.hpp"

namespace census {

bool forced_orders_allow(uint16_t p, uint16_t q, const std::vector<ForcedOrder>& forced) {
  const uint32_t from = p;
  const uint32_t flipped = from ^ q;
  for (const ForcedOrder& f : forced) {
    // u and v say whether the step flips line U and line V. turns_positive is 1 when only U flips
    // from equal bits, or only V flips from different bits. From U=0, V=0, flipping only U gives
    // 0^0^1 = 1, allowed only when o > 0.
    const uint32_t u = (flipped >> f.line_u) & 1u;
    const uint32_t v = (flipped >> f.line_v) & 1u;
    if (u == v) continue;  // neither line crossed, or both at once
    // Turning in the sense of o > 0: U flips from equal bits, V from different ones.
    // (Written in unsigned arithmetic: GCC 12 at -O2 miscompiled the same test on bools.)
    const uint32_t turns_positive = ((from >> f.line_u) ^ (from >> f.line_v) ^ u) & 1u;
    if (turns_positive != (f.orientation > 0 ? 1u : 0u)) return false;
  }
  return true;
}

StepTable build_steps(const TypeRecord& record, bool judge_forced) {
  StepTable steps;
  steps.count = static_cast<int>(record.patterns.size());
  for (int i = 0; i < steps.count; ++i) steps.pattern[i] = record.patterns[i];
  for (int i = 0; i < steps.count; ++i) {
    for (int j : record.successors[i]) {
      // adjacent keeps every listed successor even when the forced check rejects it, so
      // judge_cycle can report not_adjacent and forced_order_broken separately.
      steps.adjacent[i] |= static_cast<u128>(1) << j;
      if (judge_forced && !forced_orders_allow(steps.pattern[i], steps.pattern[j], record.forced))
        continue;
      steps.out[i] |= static_cast<u128>(1) << j;
      // in is out transposed: j has i as an admissible predecessor exactly when i has j as an
      // admissible successor.
      steps.in[j] |= static_cast<u128>(1) << i;
    }
  }
  return steps;
}

Verdict judge_cycle(const StepTable& steps, const int* cycle, int n) {
  // The checks run in a fixed order, so a cycle that breaks several rules gets the verdict of the
  // earliest one.
  if (n < 2 || n > 6) return Verdict::bad_length;
  u128 seen = 0;
  for (int t = 0; t < n; ++t) {
    if (has(seen, cycle[t])) return Verdict::repeated_pattern;
    seen |= static_cast<u128>(1) << cycle[t];
  }
  for (int t = 0; t < n; ++t)
    if (!has(steps.adjacent[cycle[t]], cycle[(t + 1) % n])) return Verdict::not_adjacent;
  for (int t = 0; t < n; ++t)
    if (!steps.allowed(cycle[t], cycle[(t + 1) % n])) return Verdict::forced_order_broken;
  // Each step adds 1 for every line it flips, the closing step included, so a closed cycle has
  // exactly two crossings on every line.
  std::array<int, LINES> crossings{};
  for (int t = 0; t < n; ++t) {
    const uint32_t flipped = steps.pattern[cycle[t]] ^ steps.pattern[cycle[(t + 1) % n]];
    for (int line = 0; line < LINES; ++line) crossings[line] += (flipped >> line) & 1;
  }
  for (int line = 0; line < LINES; ++line)
    if (crossings[line] == 0) return Verdict::line_not_crossed;
  for (int line = 0; line < LINES; ++line)
    if (crossings[line] > 2) return Verdict::line_crossed_again;
  return Verdict::closed;
}

int judge_frame(const StepTable& steps, const std::array<int, 6>& frame) {
  int start = -1;
  // Starting at a slot that differs from its predecessor keeps any block from wrapping past slot
  // 5. For {a,a,b,b,b,a}, start is 2, giving blocks b and a with sizes {3,3} and n 2.
  for (int t = 0; t < 6 && start < 0; ++t)
    if (frame[t] != frame[(t + 5) % 6]) start = t;
  if (start < 0) return -1;  // one pattern all round
  int blocks[6];
  int sizes[6];
  int n = 0;
  for (int k = 0; k < 6; ++k) {
    const int slot = frame[(start + k) % 6];
    if (n > 0 && blocks[n - 1] == slot) {
      ++sizes[n - 1];
    } else {
      blocks[n] = slot;
      sizes[n] = 1;
      ++n;
    }
  }
  if (judge_cycle(steps, blocks, n) != Verdict::closed) return -1;
  return profile_of_blocks(sizes, n);
}

}  // namespace census

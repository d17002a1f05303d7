#include "census/cycle_count.hpp"

namespace census {
namespace {

// Each cycle is counted once, from its least pattern index (the root): the walk
// only visits indices above the root. Only the walk's set of touched lines is kept:
// the current pattern differs from the root's on the lines crossed once, so the
// lines crossed twice are the touched ones on which they agree. A step may not
// touch those again, and the walk closes when every line is touched and the last
// pattern may step back to the root: the closing step then crosses exactly the lines
// crossed once, each the second time.
class Walk {
 public:
  Walk(const StepTable& steps, int root, CycleCounts& counts)
      : steps_(steps), root_(root), counts_(counts) {
    above_ = root + 1 >= 128 ? 0 : ~static_cast<u128>(0) << (root + 1);
    back_to_root_ = steps.in[root] & above_;
  }

  void run() { extend<1>(root_, static_cast<u128>(1) << root_, 0, 0); }

 private:
  template <typename F>
  static void for_each(u128 set, F&& f) {
    for (uint64_t low = static_cast<uint64_t>(set); low != 0; low &= low - 1)
      f(__builtin_ctzll(low));
    for (uint64_t high = static_cast<uint64_t>(set >> 64); high != 0; high &= high - 1)
      f(64 + __builtin_ctzll(high));
  }

  // `depth` patterns on the path, the last one `last`.
  template <int depth>
  void extend(int last, u128 visited, uint32_t touched, uint32_t twice) {
    ++counts_.nodes;
    if constexpr (depth >= 2) {
      if (touched == ALL_LINES && has(back_to_root_, last)) ++counts_.by_length[depth];
    }
    const uint16_t from = steps_.pattern[last];
    if constexpr (depth == 5) {
      // The sixth pattern u must cross every untouched line (which the closing step
      // crosses back) and no line crossed twice: its pattern is fixed on those lines.
      const uint32_t untouched = ALL_LINES & ~touched;
      const uint32_t fixed = untouched | twice;
      const uint32_t wanted = (from ^ untouched) & fixed;
      uint64_t closing = 0;
      for_each(steps_.out[last] & back_to_root_ & ~visited,
               [&](int u) { closing += ((steps_.pattern[u] & fixed) == wanted); });
      counts_.by_length[6] += closing;
    } else {
      for_each(steps_.out[last] & above_ & ~visited, [&](int u) {
        const uint32_t crossed = from ^ steps_.pattern[u];
        if (crossed & twice) return;
        extend<depth + 1>(u, visited | static_cast<u128>(1) << u, touched | crossed,
                          twice | (touched & crossed));
      });
    }
  }

  const StepTable& steps_;
  int root_;
  u128 above_ = 0;
  u128 back_to_root_ = 0;
  CycleCounts& counts_;
};

}  // namespace

CycleCounts count_closed_cycles(const StepTable& steps) {
  CycleCounts counts;
  for (int root = 0; root < steps.count; ++root) Walk(steps, root, counts).run();
  return counts;
}

}  // namespace census

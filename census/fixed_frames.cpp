#include "census/fixed_frames.hpp"

namespace census {
namespace {

// Fills slots 0..5 in order. A frame fixed by the element satisfies
// f[t] = image[f[source(t)]] with source(t) = rotation + sign * t (mod 6), so a slot
// whose source is already filled, or which is the source of a filled slot, has one
// possible value; a slot that is its own source holds a pattern the action fixes.
// Free slots follow the previous one by repeating it or by an admissible step.
class FixedSearch {
 public:
  FixedSearch(const StepTable& steps, const GroupElement& g, int rotation) : steps_(steps), g_(g) {
    for (int t = 0; t < 6; ++t)
      source_[t] = static_cast<unsigned>(rotation + 6 + (g.sign < 0 ? -t : t)) % 6u;
  }

  std::array<uint64_t, PROFILES> run() {
    place(0, 0, 0);
    return counts_;
  }

 private:
  void place(int t, uint32_t touched, uint32_t twice) {
    if (t == 6) {
      const int profile = judge_frame(steps_, frame_);
      if (profile >= 0) ++counts_[profile];
      return;
    }
    int forced = -1;
    if (source_[t] < static_cast<unsigned>(t)) forced = g_.image[frame_[source_[t]]];
    for (int earlier = 0; earlier < t; ++earlier) {
      if (source_[earlier] != static_cast<unsigned>(t)) continue;
      const int value = g_.inverse[frame_[earlier]];
      if (forced >= 0 && forced != value) return;
      forced = value;
    }
    const int previous = t > 0 ? frame_[t - 1] : -1;
    const auto try_value = [&](int v) {
      if (source_[t] == static_cast<unsigned>(t) && g_.image[v] != v) return;
      uint32_t crossed = 0;
      if (previous >= 0 && v != previous) {
        if (!steps_.allowed(previous, v)) return;
        crossed = steps_.pattern[previous] ^ steps_.pattern[v];
        if (crossed & twice) return;
      }
      frame_[t] = v;
      place(t + 1, touched | crossed, twice | (touched & crossed));
    };
    if (forced >= 0) {
      try_value(forced);
    } else if (previous < 0) {
      for (int v = 0; v < steps_.count; ++v) try_value(v);
    } else {
      try_value(previous);
      for (int v = 0; v < steps_.count; ++v)
        if (has(steps_.out[previous], v)) try_value(v);
    }
  }

  const StepTable& steps_;
  const GroupElement& g_;
  std::array<unsigned, 6> source_{};
  std::array<int, 6> frame_{};
  std::array<uint64_t, PROFILES> counts_{};
};

}  // namespace

std::array<uint64_t, PROFILES> count_fixed_frames(const StepTable& steps, const GroupElement& g,
                                                  int rotation) {
  return FixedSearch(steps, g, rotation).run();
}

}  // namespace census

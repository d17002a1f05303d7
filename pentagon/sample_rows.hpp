#pragma once
// The row loop: parses every sample row, checks its signs against the type,
// frame and radials, tests the Grassmann-Pluecker relations and the colouring,
// and hands each accepted row on.

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "pentagon/independent_graph_checker.hpp"
#include "pentagon/types.hpp"

namespace rq47h5 {

inline constexpr int OUTER_POINTS = 5;
inline constexpr int ALL_POINTS = OUTER_POINTS + INNER_POINTS;
inline constexpr int ALL_TRIPLES = 220;
inline constexpr int DIRECTIONS = 132;
inline constexpr std::uint64_t RELATIONS_PER_SAMPLE = 3960;
inline constexpr std::uint64_t EDGES_PER_SAMPLE = 264;

struct SampleRow {
  std::int32_t profile = 0;
  std::int32_t family = 0;
  std::uint64_t sample_id = 0;
  std::array<std::int32_t, OUTER_POINTS> patterns{};
  std::array<std::int32_t, INNER_POINTS> radial_ids{};
  std::array<std::uint8_t, DIRECTIONS> colours{};
};

struct SampleCounters {
  std::uint64_t samples = 0;
  std::uint64_t relations = 0;
  std::uint64_t edges = 0;
};

// Profile codes of the pentagon: the partitions of five other than 5 itself.
bool known_pentagon_profile(std::int32_t profile);
// Sum of the decimal digits of a non-negative value.
int digit_sum(std::int32_t value);

class SampleRowChecker {
 public:
  using Sink = std::function<void(const SampleRow&)>;

  // `types`, `radials` and `checker` must outlive the object; the checker
  // must have had its radials initialised with `radials`.
  SampleRowChecker(const std::vector<InnerType>& types,
                   const rq47future::SignedRadialMatrices<OUTER_POINTS>& radials,
                   rq47future::IndependentGraphChecker<OUTER_POINTS>& checker);

  // Checks every row of `in` until its end; each accepted row goes to `sink`
  // in input order. The first failing check raises its error.
  SampleCounters check_stream(std::istream& in, const Sink& sink);

 private:
  struct Triple {
    std::uint8_t a, b, c;
  };

  void check_row(std::istream& in, SampleRow& row);
  void check_signs(const SampleRow& row, const std::array<std::int32_t, INNER_TRIPLES>& inner);
  bool relations_hold();

  const std::vector<InnerType>& types_;
  const rq47future::SignedRadialMatrices<OUTER_POINTS>& radials_;
  rq47future::IndependentGraphChecker<OUTER_POINTS>& checker_;
  std::array<Triple, ALL_TRIPLES> triples_{};
  // The orientation cube of the row for all orders of every triple: bit c of
  // negative_[a][b] is set when (a, b, c) is clockwise; entries with a
  // repeated point stay clear.
  std::array<std::array<std::uint16_t, ALL_POINTS>, ALL_POINTS> negative_{};
  std::string sign_word_;
  std::string colour_word_;
  SampleCounters counters_;
};

}  // namespace rq47h5

#pragma once
// The radial catalogue: how the outer points are seen from each of the eleven
// cells that the outer polygon's lines cut out of its inside.

#include <array>
#include <cstdint>
#include <istream>
#include <string>

#include "pentagon/types.hpp"

namespace rq47future {

template <int N>
struct IndependentKeys {
  static_assert(N == 5, "the catalogue format is defined for the pentagon only");
  static constexpr int RADIALS = 11;
  static constexpr int MASKS_PER_RADIAL = 10;
  static constexpr int MASK_LIMIT = (1 << N) - 2;  // neither empty nor all points

  struct Radial {
    // [a][b]: 0 for a counter-clockwise (outer a, outer b, inner point), 1 otherwise.
    std::array<std::array<std::uint8_t, N>, N> sign_bits{};
    std::array<bool, 32> pencil_set{};
  };

  std::array<Radial, RADIALS> radials{};
  bool loaded = false;

  void load(std::istream& in) {
    using rq47h5::require;
    require(!loaded, "Radial catalogue cannot be loaded twice");
    std::string magic;
    std::int32_t outer = 0, inner = 0, count = 0;
    in >> magic >> outer >> inner >> count;
    require(static_cast<bool>(in) && magic == "RQ47IRADIAL1" && outer == N &&
                inner == rq47h5::INNER_POINTS && count == RADIALS,
            "Independent radial header mismatch");

    std::array<bool, RADIALS> seen{};
    for (int record = 0; record < RADIALS; ++record) {
      std::int32_t id = 0;
      in >> id;
      require(static_cast<bool>(in) && id >= 0 && id < RADIALS && !seen[id],
              "Repeated/invalid radial ID");
      seen[id] = true;
      Radial& radial = radials[id];
      for (auto& row : radial.sign_bits)
        for (std::uint8_t& bit : row) {
          std::int32_t value = 0;
          in >> value;
          require(static_cast<bool>(in) && (value == 0 || value == 1), "Invalid radial sign bit");
          bit = static_cast<std::uint8_t>(value);
        }
      for (int m = 0; m < MASKS_PER_RADIAL; ++m) {
        std::int32_t mask = 0;
        in >> mask;
        require(
            static_cast<bool>(in) && mask >= 1 && mask <= MASK_LIMIT && !radial.pencil_set[mask],
            "Repeated/invalid pencil mask");
        radial.pencil_set[mask] = true;
      }
      for (int a = 0; a < N; ++a) {
        require(radial.sign_bits[a][a] == 0, "Radial matrix is not alternating");
        for (int b = a + 1; b < N; ++b)
          require(radial.sign_bits[a][b] != radial.sign_bits[b][a],
                  "Radial matrix is not alternating");
      }
    }
    loaded = true;
  }
};

}  // namespace rq47future

namespace rq47future {

template <int N>
using SignedRadialMatrices =
    std::array<std::array<std::array<std::int32_t, N>, N>, IndependentKeys<N>::RADIALS>;

// The catalogue as signed matrices for the graph checker: +1 for bit 0, -1 for
// bit 1, 0 on the diagonal; in radial ID order.
template <int N>
SignedRadialMatrices<N> signed_radial_matrices(const IndependentKeys<N>& keys) {
  SignedRadialMatrices<N> matrices{};
  for (int r = 0; r < IndependentKeys<N>::RADIALS; ++r)
    for (int a = 0; a < N; ++a)
      for (int b = 0; b < N; ++b)
        matrices[r][a][b] = a == b ? 0 : (keys.radials[r].sign_bits[a][b] ? -1 : 1);
  return matrices;
}

}  // namespace rq47future

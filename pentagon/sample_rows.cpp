/*
 * Reads sample rows from a text stream and checks each in full: profile, family and ranges, its
 * 220 orientation signs against the outer polygon, radials, frame patterns and the family's inner
 * type, the three-term Grassmann-Pluecker relations over the resulting orientation cube, and its
 * colouring through the shared graph checker. check_row drives the steps for one row, check_signs
 * fills the cube that relations_hold then reads, and counters_ add up the work for check_stream to
 * return.
 */
#include "pentagon/sample_rows.hpp"

namespace rq47h5 {

// The codes are the partitions of five written as digit strings, largest part first.
bool known_pentagon_profile(std::int32_t profile) {
  switch (profile) {
    case 41:
    case 32:
    case 311:
    case 221:
    case 2111:
    case 11111:
      return true;
    default:
      return false;
  }
}

int digit_sum(std::int32_t value) {
  int sum = 0;
  // Zero and negative values give 0; 2111 gives 5.
  for (; value > 0; value /= 10) sum += value % 10;
  return sum;
}

SampleRowChecker::SampleRowChecker(const std::vector<InnerType>& types,
                                   const rq47future::SignedRadialMatrices<OUTER_POINTS>& radials,
                                   rq47future::IndependentGraphChecker<OUTER_POINTS>& checker)
    : types_(types), radials_(radials), checker_(checker) {
  // Lexicographic a < b < c, the order of the sign word; 12 points give 220 triples.
  int t = 0;
  for (int a = 0; a < ALL_POINTS; ++a)
    for (int b = a + 1; b < ALL_POINTS; ++b)
      for (int c = b + 1; c < ALL_POINTS; ++c)
        triples_[t++] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                         static_cast<std::uint8_t>(c)};
  sign_word_.reserve(ALL_TRIPLES + 1);
  colour_word_.reserve(DIRECTIONS + 1);
}

SampleCounters SampleRowChecker::check_stream(std::istream& in, const Sink& sink) {
  require(static_cast<bool>(in), "Cannot open sample rows");
  counters_ = {};
  SampleRow row;
  for (;;) {
    row = SampleRow{};
    // Failing to read the first three fields ends the loop; whether that was the stream's end is
    // checked below.
    if (!(in >> row.profile >> row.family >> row.sample_id)) break;
    check_row(in, row);
    sink(row);
    ++counters_.samples;
  }
  // A stream that stops on text that is not a number, rather than at its end, fails here.
  require(in.eof() && !in.bad(), "Sample stream read failed");
  return counters_;
}

void SampleRowChecker::check_row(std::istream& in, SampleRow& row) {
  require(known_pentagon_profile(row.profile), "Unknown pentagon profile");
  require(digit_sum(row.profile) == OUTER_POINTS, "Invalid pentagon profile");
  require(row.family >= 0 && row.family < static_cast<std::int32_t>(types_.size()),
          "Invalid sample family");
  for (std::int32_t& pattern : row.patterns) {
    in >> pattern;
    require(pattern >= 0 && pattern <= MAX_SIDE_PATTERN, "Invalid sample pattern");
  }
  for (std::int32_t& radial : row.radial_ids) {
    in >> radial;
    require(radial >= 0 && radial <= 10, "Invalid sample radial ID");
  }
  in >> sign_word_ >> colour_word_;
  // Any earlier failed read of a pattern or radial ID also trips this stream test.
  require(static_cast<bool>(in) && sign_word_.size() == ALL_TRIPLES &&
              colour_word_.size() == DIRECTIONS,
          "Truncated sample row");

  const InnerType& type = types_[row.family];
  std::array<std::int32_t, INNER_TRIPLES> inner{};
  int t = 0;
  for (int i = 0; i < INNER_POINTS; ++i)
    for (int j = i + 1; j < INNER_POINTS; ++j)
      for (int k = j + 1; k < INNER_POINTS; ++k) {
        // Inner signs are computed from the family's points in i < j < k order, the same order
        // check_signs consumes them in.
        const int s = orientation_sign(type.points[i], type.points[j], type.points[k]);
        require(s != 0, "Zero inner determinant");
        inner[t++] = s;
      }

  // check_signs must run first: relations_hold reads the cube it fills.
  check_signs(row, inner);
  require(relations_hold(), "Sample violates a rank-three GP relation");

  for (int d = 0; d < DIRECTIONS; ++d) {
    // Colours are the digits 0, 1 and 2; any other character maps outside that range and is
    // refused.
    const int colour = colour_word_[d] - '0';
    require(colour >= 0 && colour <= 2, "Invalid sample colour");
    row.colours[d] = static_cast<std::uint8_t>(colour);
  }

  std::array<std::uint32_t, OUTER_POINTS> frame{};
  for (int o = 0; o < OUTER_POINTS; ++o) frame[o] = static_cast<std::uint32_t>(row.patterns[o]);
  // The frame changes from row to row, so the checker is reinitialised, and its cached orders
  // dropped, before every edge check.
  checker_.initialize_frame(frame, inner);
  require(checker_.check_edges(row.radial_ids, row.colours),
          "Independent sample264-edge check failed");
  counters_.edges += EDGES_PER_SAMPLE;
}

// The sign word must be exactly what the outer polygon, the radials, the
// frame and the type imply; each accepted sign fills the orientation cube,
// held as bits: bit c of negative_[a][b] is set when (a, b, c) is clockwise.
void SampleRowChecker::check_signs(const SampleRow& row,
                                   const std::array<std::int32_t, INNER_TRIPLES>& inner) {
  // Cleared per row because each sign only sets bits.
  for (auto& plane : negative_) plane.fill(0);
  int inner_triple = 0;
  for (int t = 0; t < ALL_TRIPLES; ++t) {
    const char symbol = sign_word_[t];
    require(symbol == '+' || symbol == '-', "Invalid sample sign character");
    const int value = symbol == '+' ? 1 : -1;
    const int a = triples_[t].a, b = triples_[t].b, c = triples_[t].c;
    int expected;
    // Three outer points must be +1; two outer and inner c follow c's radial matrix; one outer a
    // uses a bit of a's pattern; three inner points take the next precomputed inner sign.
    if (c < OUTER_POINTS) {
      expected = 1;
    } else if (b < OUTER_POINTS) {
      expected = radials_[row.radial_ids[c - OUTER_POINTS]][a][b];
    } else if (a < OUTER_POINTS) {
      const int line = pair_line_index(b - OUTER_POINTS, c - OUTER_POINTS);
      expected = (row.patterns[a] >> line) & 1 ? 1 : -1;
    } else {
      expected = inner[inner_triple++];
    }
    require(value == expected, "Sample expanded signs differ from its key/frame/type");
    // Each sign is written for its three rotations, clockwise in the order given or, for +1, in
    // the reversed order.
    if (value < 0) {
      negative_[a][b] |= static_cast<std::uint16_t>(1u << c);
      negative_[b][c] |= static_cast<std::uint16_t>(1u << a);
      negative_[c][a] |= static_cast<std::uint16_t>(1u << b);
    } else {
      negative_[b][a] |= static_cast<std::uint16_t>(1u << c);
      negative_[a][c] |= static_cast<std::uint16_t>(1u << b);
      negative_[c][b] |= static_cast<std::uint16_t>(1u << a);
    }
  }
}

// Three-term Grassmann-Pluecker relations around every point a: for four
// other points x < y < z < w the three products
//   chi(a,x,y) chi(a,z,w),  -chi(a,x,z) chi(a,y,w),  chi(a,x,w) chi(a,y,z)
// may not all be equal. With signs as bits (1 for -1) a product is an
// exclusive-or, so the test runs for all w > z at once on the bit rows.
bool SampleRowChecker::relations_hold() {
  constexpr std::uint32_t ALL = (1u << ALL_POINTS) - 1;
  auto spread = [](std::uint32_t bit) { return 0u - bit; };  // 0 or all ones
  std::uint64_t held = 0;
  for (int a = 0; a < ALL_POINTS; ++a) {
    const auto& negative = negative_[a];
    const std::uint32_t not_a = ALL & ~(1u << a);
    for (int x = 0; x < ALL_POINTS; ++x) {
      if (x == a) continue;
      const std::uint32_t nx = negative[x];
      for (int y = x + 1; y < ALL_POINTS; ++y) {
        if (y == a) continue;
        const std::uint32_t ny = negative[y];
        const std::uint32_t xy = spread((nx >> y) & 1);
        for (int z = y + 1; z < ALL_POINTS; ++z) {
          if (z == a) continue;
          // Bits for w above z, excluding a; the low bits and a itself cannot be a fourth point.
          const std::uint32_t fourth = not_a & ~((2u << z) - 1);  // w > z, w != a
          const std::uint32_t t1 = xy ^ negative[z];
          // Negated because the middle product carries a minus sign.
          const std::uint32_t t2 = ~(spread((nx >> z) & 1) ^ ny);
          const std::uint32_t t3 = nx ^ spread((ny >> z) & 1);
          // A bit set in all three agreement masks means the three products are equal for that w.
          if (~(t1 ^ t2) & ~(t2 ^ t3) & fourth) return false;
          // Counts the w covered: for a = 0, x = 1, y = 2, z = 3 it adds 8 (w = 4 to 11); a full
          // row adds 12 times 330 = 3960.
          held += static_cast<std::uint64_t>(ALL_POINTS - 1 - z - (a > z ? 1 : 0));
        }
      }
    }
  }
  // Added only when every relation of the row held.
  counters_.relations += held;
  return true;
}

}  // namespace rq47h5

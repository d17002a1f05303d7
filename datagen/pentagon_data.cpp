#include <algorithm>
#include <stdexcept>

#include "datagen/data_sets.hpp"
#include "datagen/radials.hpp"
#include "datagen/samples.hpp"

namespace datagen {

SearchPlan pentagon_type_plan() {
  SearchPlan plan;
  plan.n = 7;
  plan.expected = 135;
  plan.seed = 0x5eed0007;
  plan.iterations = 400000;
  plan.bound = 1000;
  plan.smallest_box = 4;
  return plan;
}

namespace {

// Outer points sit on a circle of this radius around the origin.
constexpr int64_t RADIUS = 1000000;

__int128 isqrt(__int128 n) {
  __int128 x = 0;
  for (int bit = 62; bit >= 0; --bit) {
    const __int128 y = x + (static_cast<__int128>(1) << bit);
    if (y * y <= n) x = y;
  }
  return x;
}

// The point at distance RADIUS in direction w (to within a unit).
Point far_point(const Point& w) {
  const __int128 x = static_cast<__int128>(w.x) << 24;
  const __int128 y = static_cast<__int128>(w.y) << 24;
  const __int128 length = isqrt(x * x + y * y);
  return {static_cast<int64_t>(x * RADIUS / length), static_cast<int64_t>(y * RADIUS / length)};
}

Point scaled(const Point& u) {
  const int64_t m = std::max(u.x < 0 ? -u.x : u.x, u.y < 0 ? -u.y : u.y);
  const int64_t f = std::max<int64_t>(1, 1000 / m);
  return {u.x * f, u.y * f};
}

Point combine(int64_t s, const Point& a, int64_t t, const Point& b) {
  return {s * a.x + t * b.x, s * a.y + t * b.y};
}

// Far away, the cells of the inner pair-lines are wedges between consecutive
// line directions; points far out in one wedge share one side pattern. A
// block of equal patterns is a run of outer points in one wedge.
class OuterPlacer {
 public:
  explicit OuterPlacer(const std::vector<Point>& inner) {
    for (size_t a = 0; a < inner.size(); ++a)
      for (size_t b = a + 1; b < inner.size(); ++b) {
        const Point d{inner[b].x - inner[a].x, inner[b].y - inner[a].y};
        directions_.push_back(d);
        directions_.push_back({-d.x, -d.y});
      }
    std::sort(directions_.begin(), directions_.end(), angle_less);
  }

  // Five directions, counter-clockwise, in blocks of the given sizes.
  std::vector<Point> place(const std::vector<int>& blocks, Random& random) const {
    const int wedges = static_cast<int>(directions_.size());
    std::vector<Point> result;
    auto block = [&](int wedge, int size) {
      const Point a = scaled(directions_[wedge]);
      const Point b = scaled(directions_[(wedge + 1) % wedges]);
      std::vector<Point> points;
      for (int j = 1; j <= size; ++j) points.push_back(combine(size + 1 - j, a, j, b));
      return points;
    };
    if (blocks.size() == 2) {
      // The second block goes opposite the first, strictly inside the
      // mirror of the first block's span, so the pentagon wraps the origin.
      const int wedge = static_cast<int>(random.below(wedges));
      const auto first = block(wedge, std::max(blocks[0], 2));
      const Point& lo = first.front();
      const Point& hi = first.back();
      result = block(wedge, blocks[0]);
      for (int i = 1; i <= blocks[1]; ++i) {
        const Point x = combine(blocks[1] + 1 - i, lo, i, hi);
        result.push_back({-x.x, -x.y});
      }
      return result;
    }
    std::vector<int> chosen;
    while (chosen.size() < blocks.size()) {
      const int wedge = static_cast<int>(random.below(wedges));
      if (std::find(chosen.begin(), chosen.end(), wedge) == chosen.end()) chosen.push_back(wedge);
    }
    std::sort(chosen.begin(), chosen.end());
    for (size_t k = 0; k < blocks.size(); ++k)
      for (const Point& p : block(chosen[k], blocks[k])) result.push_back(p);
    return result;
  }

 private:
  std::vector<Point> directions_;
};

struct ProfileShape {
  int profile;
  std::vector<int> blocks;
};

const std::vector<ProfileShape>& profile_shapes() {
  static const std::vector<ProfileShape> shapes{{41, {4, 1}},         {32, {3, 2}},
                                                {311, {3, 1, 1}},     {221, {2, 2, 1}},
                                                {2111, {2, 1, 1, 1}}, {11111, {1, 1, 1, 1, 1}}};
  return shapes;
}

}  // namespace

std::vector<DataFile> pentagon_data(const PentagonOptions& options, PentagonSummary& summary) {
  const auto types = find_order_types(pentagon_type_plan());
  std::vector<TypeRecord> records;
  for (size_t f = 0; f < types.size(); ++f)
    records.push_back(describe_type(static_cast<int>(f), types[f]));
  const auto catalogue = radial_catalogue();

  Random random(0x5a3b1e5);
  std::vector<SampleRow> rows;
  const int attempts_per_row = 400;
  for (const TypeRecord& record : records) {
    const OuterPlacer placer(record.points);
    int made = 0;
    int turn = 0;
    int failed_turns = 0;
    while (made < options.rows_per_family &&
           failed_turns < static_cast<int>(profile_shapes().size())) {
      const ProfileShape& shape = profile_shapes()[turn++ % profile_shapes().size()];
      bool done = false;
      for (int attempt = 0; attempt < attempts_per_row && !done; ++attempt) {
        // Inner points scaled up now and then, so that they reach the
        // pentagon's outer cells and the radials vary.
        const int64_t scales[] = {1, 1, 2000, 8000, 20000};
        const int64_t scale = scales[random.below(5)];
        auto directions = placer.place(shape.blocks, random);
        // Start the pentagon at a random outer point.
        std::rotate(directions.begin(), directions.begin() + static_cast<long>(random.below(5)),
                    directions.end());
        Configuration points{};
        for (int o = 0; o < 5; ++o) points[o] = far_point(directions[o]);
        for (int k = 0; k < 7; ++k)
          points[5 + k] = {record.points[k].x * scale, record.points[k].y * scale};
        SampleVerdict verdict;
        auto row = describe_sample(record.family, points, catalogue, verdict);
        if (verdict == SampleVerdict::degenerate) {
          ++summary.degenerate;
          continue;
        }
        ++summary.configurations;
        if (verdict == SampleVerdict::no_colouring) continue;
        ++summary.coloured;
        if (row->profile != shape.profile) continue;
        rows.push_back(*row);
        ++made;
        done = true;
      }
      failed_turns = done ? 0 : failed_turns + 1;
    }
    if (made < 5)
      throw std::runtime_error("only " + std::to_string(made) +
                               " sample rows for pentagon family " + std::to_string(record.family));
  }
  summary.rows = static_cast<long long>(rows.size());
  return {{"pentagon/types.txt", type_records_text(records)},
          {"pentagon/radials.txt", radials_text(catalogue)},
          {"pentagon/samples.txt", samples_text(rows)},
          {"pentagon/sample_points.txt", sample_points_text(rows)}};
}

}  // namespace datagen

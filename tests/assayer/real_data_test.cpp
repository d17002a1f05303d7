// derive on the committed coordinate file, cross-checked with the generator's
// metadata: the two files come from separate searches, so agreement on signs and
// symmetries is evidence for both.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "hexagon/shard_stream_v2/assayer.hpp"

namespace {

// One generator record cut down to what the test compares: the six points, and each action as a
// sign and a permutation of the six labels, in file order.
struct MetadataType {
  std::array<Point, 6> points{};
  std::vector<std::pair<std::int32_t, std::array<std::int32_t, 6>>> actions;  // sign, perm
};

// Reads the record count, then five counts per record and six points, and keeps only the points
// and actions. Forced triples (three numbers each) and patterns (a pattern, a degree, then that
// many indices) are read and thrown away. A short or malformed file ends the loop early and fails
// the EXPECT.
std::vector<MetadataType> read_metadata(const std::string& path) {
  std::ifstream in(path);
  int count = 0;
  in >> count;
  std::vector<MetadataType> types;
  for (int t = 0; in && t < count; ++t) {
    MetadataType type;
    int family, label, forced, actions, patterns;
    in >> family >> label >> forced >> actions >> patterns;
    for (Point& p : type.points) in >> p.x >> p.y;
    // label is reused as a sink here, since the forced numbers are only skipped.
    for (int i = 0; i < 3 * forced; ++i) in >> label;
    for (int a = 0; a < actions; ++a) {
      std::pair<std::int32_t, std::array<std::int32_t, 6>> action;
      in >> action.first;
      for (auto& v : action.second) in >> v;
      type.actions.push_back(action);
    }
    for (int j = 0; j < patterns; ++j) {
      int pattern, degree, index;
      in >> pattern >> degree;
      for (int d = 0; d < degree; ++d) in >> index;
    }
    types.push_back(type);
  }
  EXPECT_TRUE(in) << path;
  return types;
}

// Orientation sign of each inner triple, in inner_triples() order, taken from the 2D cross product
// in long long. For example a=(0,0), b=(1,0), c=(0,1) gives 1*1 - 0*0 = 1, so +1. A zero
// determinant counts as -1.
std::array<std::int32_t, 20> signs_of(const std::array<Point, 6>& pts) {
  std::array<std::int32_t, 20> signs{};
  int t = 0;
  for (const Triple& tr : inner_triples()) {
    const Point &a = pts[tr.a], &b = pts[tr.b], &c = pts[tr.c];
    const long long d = (long long)(b.x - a.x) * (c.y - a.y) - (long long)(c.x - a.x) * (b.y - a.y);
    signs[t++] = d > 0 ? 1 : -1;
  }
  return signs;
}

TEST(RealData, EveryFamilyAgreesWithTheMetadata) {
  const std::string root = RQ47_SOURCE_DIR;
  const auto metadata = read_metadata(root + "/hexagon/metadata.txt");
  // Exactly sixteen records, one for each family index read below.
  ASSERT_EQ(metadata.size(), 16u);
  std::set<std::uint32_t> words;
  for (std::uint32_t f = 0; f < 16; ++f) {
    SCOPED_TRACE(f);
    const Family family = read_coordinates(root + "/hexagon/coordinates.txt", f);
    const Actions actions = derive(family);
    // Signs derived from the coordinate file must equal signs computed from the metadata's own
    // points.
    EXPECT_EQ(actions.inner_signs, signs_of(metadata[f].points));
    ASSERT_EQ(actions.actions.size(), metadata[f].actions.size());
    for (std::size_t i = 0; i < actions.actions.size(); ++i) {
      // Actions are compared by position, so both searches must list them in the same order.
      EXPECT_EQ(actions.actions[i].sign, metadata[f].actions[i].first);
      EXPECT_EQ(actions.actions[i].perm, metadata[f].actions[i].second);
    }
    words.insert(actions.canonical_inner_word);
  }
  // Sixteen different order types.
  EXPECT_EQ(words.size(), 16u);
  // Pins one action count directly, so that two files agreeing on a wrong list cannot pass.
  EXPECT_EQ(derive(read_coordinates(root + "/hexagon/coordinates.txt", 0)).actions.size(), 12u);
}

}  // namespace

/*
 * Checks HexagonFaceGuard, which reads per-family face lists from a text file, turns each face
 * into one pair-mask per side pattern, and answers face_bound by OR-ing the masks of the chosen
 * patterns and looking the result up in bound5 or bound6 by face length. The tables are checked at
 * hand-traced masks and against an independent brute-force rule. Bounds are checked for several
 * faces in both file orders, and malformed files are checked for their exact error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "hexagon/frame_generator.hpp"
#include "tests/generator/fixtures.hpp"

namespace rq47h6::testing {
namespace {

// Writes the text under a fixed file name in the temporary directory and loads it for the given
// family and side-pattern list. The defaults, family 3 with the single pattern 0, are enough when
// only the tables are inspected.
HexagonFaceGuard guard_of(const TempDir& dir, const std::string& text, int32_t family = 3,
                          const std::vector<int32_t>& patterns = {0}) {
  return HexagonFaceGuard(family, patterns, dir.write("face_guard_data.txt", text));
}

TEST(FaceGuard, TellingBoundValues) {
  TempDir dir;
  // Only the tables are read in this test, so one five-vertex face for family 3 is enough to load
  // the file.
  const HexagonFaceGuard guard = guard_of(dir, face_guard_text(3, {{0, {0, 2, 4, 6, 8}}}));
  // Mask 0 separates no pair, so the whole face is one set with no run boundary and the bound is
  // the face length, 5 here and 6 below. With all bits set each set is a single vertex: 1 + 2 * 1
  // = 3.
  EXPECT_EQ(guard.bound5[0], 5);
  EXPECT_EQ(guard.bound5[1023], 3);
  EXPECT_EQ(guard.bound6[0], 6);
  EXPECT_EQ(guard.bound6[32767], 3);
  // Traced through the rule: vertex 0 keeps S = {0, 2, 3, 4}, one run starting at 2, so 4 + 2 = 6.
  // For six vertices S = {0, 2, 3, 4, 5} gives 5 + 2 = 7.
  EXPECT_EQ(guard.bound5[0x1], 6);  // pair (0,1) only
  EXPECT_EQ(guard.bound6[0x1], 7);
  // Pair bits count (0,1), (0,2), (0,3) and so on, so 0x5 is (0,1) and (0,3). S has three members
  // and two runs, because 0 follows 4 cyclically: 3 + 4 = 7. In six vertices 0x15 also splits
  // (0,5), so 0 no longer follows a member and three runs give 3 + 6 = 9.
  EXPECT_EQ(guard.bound5[0x5], 7);  // pairs (0,1) and (0,3): S = {0, 2, 4}
  EXPECT_EQ(guard.bound6[0x15], 9);
  EXPECT_EQ(*std::min_element(guard.bound5.begin(), guard.bound5.end()), 3);
  EXPECT_EQ(*std::max_element(guard.bound5.begin(), guard.bound5.end()), 7);
  EXPECT_EQ(*std::min_element(guard.bound6.begin(), guard.bound6.end()), 3);
  EXPECT_EQ(*std::max_element(guard.bound6.begin(), guard.bound6.end()), 9);
}

// The bound rule written out again: a told-apart matrix filled pair by pair,
// and blocks counted at their first position instead of their last.
int brute_bound(int n, uint32_t mask) {
  // apart is symmetric, and bit b of mask is the b-th pair (i, k) with i < k taken row by row, the
  // same numbering the tables use.
  bool apart[6][6] = {};
  int bit = 0;
  for (int i = 0; i < n; ++i)
    for (int k = i + 1; k < n; ++k, ++bit) apart[i][k] = apart[k][i] = (mask >> bit) & 1;
  // For each vertex i, S is i together with every vertex not told apart from it. The bound is |S|
  // plus two per maximal cyclic run of S, and the largest over all i is kept.
  int best = 0;
  for (int i = 0; i < n; ++i) {
    bool in[6] = {};
    int size = 0;
    for (int k = 0; k < n; ++k) {
      in[k] = k == i || !apart[i][k];
      size += in[k];
    }
    int blocks = 0;
    // A run is counted where k is in S and its cyclic predecessor is not; (k + n - 1) % n wraps 0
    // to n - 1. When S is the whole face no member starts a run, so blocks is 0 and the result is
    // n.
    for (int k = 0; k < n; ++k) blocks += in[k] && !in[(k + n - 1) % n];
    best = std::max(best, size + 2 * blocks);
  }
  return best;
}

// Covers all 2^10 five-vertex masks and all 2^15 six-vertex masks; ASSERT stops at the first
// disagreement and prints the failing mask.
TEST(FaceGuard, TablesAgreeWithBruteForce) {
  TempDir dir;
  const HexagonFaceGuard guard = guard_of(dir, face_guard_text(3, {{0, {0, 2, 4, 6, 8}}}));
  for (uint32_t mask = 0; mask < 1024; ++mask)
    ASSERT_EQ(guard.bound5[mask], brute_bound(5, mask)) << mask;
  for (uint32_t mask = 0; mask < 32768; ++mask)
    ASSERT_EQ(guard.bound6[mask], brute_bound(6, mask)) << mask;
}

TEST(FaceGuard, MasksAndBounds) {
  TempDir dir;
  // Face A: vertices on pair-lines 0..5, all on side 0. Face B: five vertices.
  const std::vector<int32_t> a = {0, 2, 4, 6, 8, 10};
  const std::vector<int32_t> b = {1, 3, 5, 7, 9};
  const std::vector<int32_t> patterns = {0x0000, 0x003f, 0x0001, 0x0015, 0x7fff};
  // Faces keep file order, so faces[0] is face A with id 7.
  const HexagonFaceGuard guard = guard_of(dir, face_guard_text(3, {{7, a}, {8, b}}), 3, patterns);
  ASSERT_EQ(guard.faces.size(), 2u);
  EXPECT_EQ(guard.faces[0].face_id, 7);
  EXPECT_EQ(guard.faces[0].length, 6);
  EXPECT_EQ(guard.faces[1].vertices, b);
  // A pattern that agrees with all or none of a face's vertices tells no pair apart.
  EXPECT_EQ(guard.faces[0].masks[0], 0);
  EXPECT_EQ(guard.faces[0].masks[1], 0);
  EXPECT_EQ(guard.faces[1].masks[4], 0);
  // Pattern 1 leaves side 0 of pair-line 0 only: vertex 0 against all others.
  EXPECT_EQ(guard.faces[0].masks[2], 0x1f);
  // Bits 0, 2, 4 off: vertices 0, 2, 4 against 1, 3, 5.
  uint16_t expected = 0;
  // Builds the mask with the tables' pair numbering: one bit for each pair of opposite parity,
  // nine of the fifteen.
  int bit = 0;
  for (int i = 0; i < 6; ++i)
    for (int k = i + 1; k < 6; ++k, ++bit)
      if ((i % 2) != (k % 2)) expected |= 1u << bit;
  EXPECT_EQ(guard.faces[0].masks[3], expected);

  // face_bound takes a pointer and a count of pattern indices, not pattern values.
  const auto bound = [&](std::vector<int32_t> indices) {
    return guard.face_bound(indices.data(), static_cast<int>(indices.size()));
  };
  // Face A untouched (6) beats face B; {0, 1, 4} leaves both faces whole.
  EXPECT_EQ(bound({0, 1, 4}), 6);
  // Against face B, pattern 0x1 agrees only with vertex 0 and 0x15 only with vertices 0, 2, 4, so
  // they split the same pairs as in face A. The result is the larger of the two faces' table
  // entries.
  const uint32_t mask_b = guard.faces[1].masks[2] | guard.faces[1].masks[3];
  EXPECT_EQ(bound({2, 3}), std::max<int>(guard.bound6[0x1f | expected], guard.bound5[mask_b]));
}

// Face order in the file must not change face_bound, which takes the maximum over faces.
TEST(FaceGuard, SeveralFacesTakeTheMaximumInAnyOrder) {
  TempDir dir;
  // Patterns leaving side 0 of one pair-line each among lines 0..4.
  const std::vector<int32_t> patterns = {0x01, 0x02, 0x04, 0x08, 0x10};
  const FaceSpec split{0, {0, 2, 4, 6, 8, 10}};   // all five split every vertex pair: 3
  const FaceSpec whole{1, {12, 14, 16, 18, 20}};  // none splits any pair: 5
  const HexagonFaceGuard one = guard_of(dir, face_guard_text(3, {split, whole}), 3, patterns);
  const HexagonFaceGuard two = guard_of(dir, face_guard_text(3, {whole, split}), 3, patterns);
  const int32_t indices[] = {0, 1, 2, 3, 4};
  EXPECT_EQ(one.bound6[one.faces[0].masks[0] | one.faces[0].masks[1] | one.faces[0].masks[2] |
                       one.faces[0].masks[3] | one.faces[0].masks[4]],
            3);
  // The whole face's 5 beats the split face's 3 whichever face the file lists first.
  EXPECT_EQ(one.face_bound(indices, 5), 5);
  EXPECT_EQ(two.face_bound(indices, 5), 5);
  // Pattern 0 alone splits vertex 0 from the rest: S = {1, ..., 5} gives 5 + 2.
  EXPECT_EQ(one.face_bound(indices, 1), 7);
  EXPECT_EQ(two.face_bound(indices, 1), 7);
}

// name becomes the test-name suffix through the INSTANTIATE lambda, so it must stay a valid gtest
// identifier.
struct FileCase {
  std::string name;
  std::string text;
  std::string message;
};

class FaceGuardFailure : public ::testing::TestWithParam<FileCase> {};

TEST_P(FaceGuardFailure, FailsWithItsMessage) {
  TempDir dir;
  // The constructor must throw std::runtime_error whose text equals the case's message exactly.
  EXPECT_EQ(failure_of<std::runtime_error>([&] { guard_of(dir, GetParam().text); }),
            GetParam().message);
}

// Replaces only the first occurrence. Throwing logic_error when the text is absent stops a case
// from quietly testing the unchanged GOOD file if the fixture layout changes.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

// Family 3's face is six vertices long. The cases below find other families' blocks by text such
// as "9 1\n0 5 ...", so they depend on face_guard_text's layout.
const std::string GOOD = face_guard_text(3, {{0, {1, 3, 5, 7, 9, 11}}});

// Header problems, including an empty file, report missing data. Bad lengths and vertices are
// caught in any family's block, not only family 3's. Running out of tokens, or a word where a
// vertex belongs, reports a missing inner type even after family 3's block was read, while a word
// in place of a face length is reported as a bad length. The last case cuts family 15's block
// right after its length 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaceGuardFailure,
    ::testing::Values(
        FileCase{"empty", "", "Missing hexagon face guard data"},
        FileCase{"header_15", replace_all(GOOD, "16\n", "15\n"), "Missing hexagon face guard data"},
        FileCase{"header_word", replace_all(GOOD, "16\n", "sixteen\n"),
                 "Missing hexagon face guard data"},
        FileCase{"length_4_elsewhere", replace_all(GOOD, "9 1\n0 5 0 2 4 6 8", "9 1\n0 4 0 2 4 6"),
                 "Bad fixed inner face length"},
        FileCase{"length_7_selected", replace_all(GOOD, "0 6 1 3 5 7 9 11", "0 7 1 3 5 7 9 11 13"),
                 "Bad fixed inner face length"},
        FileCase{"vertex_30_elsewhere",
                 replace_all(GOOD, "12 1\n0 5 0 2 4 6 8", "12 1\n0 5 0 2 30 6 8"),
                 "Bad fixed inner vertex"},
        FileCase{"vertex_minus_1_elsewhere",
                 replace_all(GOOD, "15 1\n0 5 0 2 4 6 8", "15 1\n0 5 0 -1 4 6 8"),
                 "Bad fixed inner vertex"},
        FileCase{"selected_without_faces", face_guard_text(3, {}),
                 "Missing inner type in face guard data"},
        FileCase{"ends_after_a_block", GOOD.substr(0, GOOD.find("14 1\n")),
                 "Missing inner type in face guard data"},
        FileCase{"word_as_last_vertex",
                 replace_all(GOOD, "15 1\n0 5 0 2 4 6 8", "15 1\n0 5 0 2 4 6 x"),
                 "Missing inner type in face guard data"},
        FileCase{"word_as_face_length",
                 replace_all(GOOD, "7 1\n0 5 0 2 4 6 8", "7 1\n0 five 0 2 4 6 8"),
                 "Bad fixed inner face length"},
        FileCase{"ends_inside_the_last_face", GOOD.substr(0, GOOD.find("15 1\n") + 9),
                 "Missing inner type in face guard data"}),
    [](const auto& info) { return info.param.name; });

// A file that cannot be opened reports the same text as an empty one.
TEST(FaceGuard, MissingFile) {
  TempDir dir;
  EXPECT_EQ(failure_of<std::runtime_error>([&] { HexagonFaceGuard(3, {0}, dir / "absent"); }),
            "Missing hexagon face guard data");
}

}  // namespace
}  // namespace rq47h6::testing

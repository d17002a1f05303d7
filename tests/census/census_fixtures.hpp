// Fixtures of the census's tests: crafted types whose counts are worked out by hand,
// and a scratch repository root holding a metadata file beside the real face data.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "census/type_record.hpp"
#include "tests/support/files.hpp"
#include "tests/support/hexagon_files.hpp"
#include "tests/support/repository.hpp"

namespace census::testing {

using Record = test_support::MetadataRecord;

inline const std::string SOURCE_ROOT = test_support::SOURCE_DIR.string();
inline const std::string REAL_METADATA = SOURCE_ROOT + "/hexagon/metadata.txt";

// Labels read backwards: every pair-line keeps its points and turns round.
inline constexpr test_support::Perm REVERSED = {5, 4, 3, 2, 1, 0};

// Two complementary patterns A = 0 and B = 0x7fff, each the other's successor, and
// the group {identity, (+1, reversed), (-1, identity), (-1, reversed)}: the second
// and third swap A and B, the fourth fixes both and reads the hexagon backwards.
inline Record two_complements() {
  Record r;
  r.family = 9;
  r.actions = {
      {1, test_support::IDENTITY}, {1, REVERSED}, {-1, test_support::IDENTITY}, {-1, REVERSED}};
  r.patterns = {0, 0x7fff};
  r.adjacency = {{1}, {0}};
  return r;
}

// A = 0, B = 0x00ff, C = 0x7f0f, every one may follow every other. Lines 0-3 are
// crossed by A->B and C->A, lines 4-7 by A->B and B->C, lines 8-14 by B->C and C->A,
// so both directions of the triangle cross every line twice. The forced record
// (4, 8, +1) keeps one: on (bit 4, bit 8) A->B->C->A goes 00 -> 10 -> 01 -> 00, A->B
// flipping line 4 from equal bits and C->A line 8 from different ones, as +1 asks;
// backwards, A->C flips line 8 from equal bits, against it.
inline Record three_patterns() {
  Record r;
  r.family = 9;
  r.forced = {{4, 8, 1}};
  r.patterns = {0, 0x00ff, 0x7f0f};
  r.adjacency = test_support::complete_adjacency(3);
  return r;
}

// The triangle of three_patterns() without its forced record and without the step
// C -> A: A -> B -> C cannot close, A -> C -> B -> A does. One cycle, as with the
// forced order, but here only the closing step's adjacency decides.
inline Record three_patterns_one_step_missing() {
  Record r = three_patterns();
  r.forced.clear();
  r.adjacency = {{1, 2}, {0, 2}, {1}};
  return r;
}

// Six patterns walking round all fifteen lines in three bundles (lines 0-4, 5-9,
// 10-14): 0, then each bundle turned over in turn, then each turned back. The steps
// go one way along the chain, so the only closed cycle is the whole hexagon, and
// only when the closing step from the last pattern to the first is listed.
inline Record six_chain(bool closing_step) {
  Record r;
  r.family = 9;
  r.patterns = {0, 0x001f, 0x03ff, 0x7c00, 0x7fe0, 0x7fff};  // increasing, as framecount needs
  r.adjacency = {{1}, {2}, {5}, {}, {3}, {4}};               // 0 -> 1 -> 2 -> 5 -> 4 -> 3
  if (closing_step) r.adjacency[3] = {0};
  return r;
}

// The record as the census reads it, through a file in `dir`.
inline TypeRecord census_record(const test_support::TempDir& dir, const Record& r) {
  const std::string path = dir / "metadata.txt";
  test_support::write_file(path, test_support::metadata_text({r}));
  return read_type_record(path, r.family);
}

// A repository root for one record: hexagon/metadata.txt holding just that record
// (the selected one may end the file) and the committed face data.
inline void lay_out_root(const test_support::TempDir& root, const Record& r) {
  test_support::write_file(root / "hexagon/metadata.txt", test_support::metadata_text({r}));
  test_support::write_file(root / "hexagon/face_guard_data.txt",
                           test_support::read_file(SOURCE_ROOT + "/hexagon/face_guard_data.txt"));
}

}  // namespace census::testing

// The census's metadata reader and group checks: one small malformed input per fault,
// each with the message it must give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "census/burnside.hpp"
#include "census/symmetry.hpp"
#include "tests/census/census_fixtures.hpp"

namespace census::testing {
namespace {

// Writes the text as metadata.txt in a fresh directory and returns the message read_type_record
// fails with. Family 9 is the crafted records' family, so a good file would be read without error.
std::string failure_reading(const std::string& text, int family = 9) {
  const test_support::TempDir dir;
  test_support::write_file(dir / "metadata.txt", text);
  return test_support::failure_of([&] { read_type_record(dir / "metadata.txt", family); });
}

// Every case starts from the valid two_complements record with exactly one change. This way the
// reader reaches the check under test and fails there and nowhere earlier.
std::string with(const std::function<void(Record&)>& change) {
  Record r = two_complements();
  change(r);
  return test_support::metadata_text({r});
}

TEST(ReadTypeRecord, RejectsEveryMalformedInput) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // Cutting the last four characters of this valid text ends the file inside its record.
  const std::string good = test_support::metadata_text({two_complements()});
  // The raw-text cases follow the layout metadata_text writes; a leading 15 in place of 16 fails
  // as a bad header. A word or a number beyond 64 bits gives the same message as input that ends
  // early, and so does a file whose only record is another family. Pattern 32768 is the first
  // value above fifteen bits.
  const std::vector<Case> cases = {
      {"header 15", test_support::metadata_text({two_complements()}, 15), "Bad metadata header"},
      {"empty file", "", "Bad metadata header"},
      {"record cut short", good.substr(0, good.size() - 4), "Truncated metadata record"},
      {"a word for a number", "16 9 six 0 1 2", "Truncated metadata record"},
      {"a number beyond 64 bits", "16 9 6 0 1 99999999999999999999999",
       "Truncated metadata record"},
      {"101 patterns", "16 9 6 0 1 101", "Metadata value out of range: pattern count 101"},
      {"negative action count", "16 9 6 0 -1 2", "Metadata value out of range: action count -1"},
      {"forced line 15", with([](Record& r) {
         r.forced = {{0, 15, 1}};
       }),
       "Metadata value out of range: forced line 15"},
      {"forced record on one line", with([](Record& r) {
         // A forced record needs two different lines; here both are 3.
         r.forced = {{3, 3, 1}};
       }),
       "Forced record on a single pair-line"},
      {"forced orientation 0", with([](Record& r) {
         // Orientation 0 is rejected.
         r.forced = {{3, 4, 0}};
       }),
       "Forced record without orientation"},
      {"action sign 0", with([](Record& r) { r.actions[1].first = 0; }),
       "Metadata value out of range: action sign 0"},
      {"action sign 2", with([](Record& r) { r.actions[1].first = 2; }),
       "Metadata value out of range: action sign 2"},
      {"label 6 in a perm", with([](Record& r) { r.actions[1].second[0] = 6; }),
       "Metadata value out of range: action label 6"},
      {"perm with a repeat", with([](Record& r) { r.actions[1].second = {0, 0, 2, 3, 4, 5}; }),
       "Action is not a permutation"},
      {"pattern 32768", with([](Record& r) { r.patterns[1] = 32768; }),
       "Metadata value out of range: side pattern 32768"},
      {"pattern listed twice", with([](Record& r) { r.patterns[1] = 0; }),
       "Side pattern listed twice"},
      {"neighbour 2 of 2", with([](Record& r) { r.adjacency[0] = {2}; }),
       "Metadata value out of range: neighbour 2"},
      {"out-degree 3 of 2", "16 9 6 0 0 2 0 0 0 0 0 0 0 0 0 0 0 0 0 3 1 1 1",
       "Metadata value out of range: out-degree 3"},
      {"neighbour listed twice", with([](Record& r) {
         // Duplicate neighbours are rejected even when the neighbour itself is valid.
         r.adjacency[0] = {1, 1};
       }),
       "Neighbour listed twice"},
      {"own neighbour", with([](Record& r) {
         r.adjacency[0] = {0, 1};
       }),
       "Pattern listed as its own neighbour"},
      {"no such family", with([](Record& r) { r.family = 3; }), "Truncated metadata record"},
  };
  // Only the message is compared, and the case name is printed on a mismatch.
  for (const Case& c : cases) EXPECT_EQ(failure_reading(c.text), c.message) << c.what;
}

TEST(ReadTypeRecord, MissingFileNamesItAndTheWorkingDirectory) {
  // The message names the path exactly as it was given and adds the hint about the working
  // directory.
  EXPECT_EQ(test_support::failure_of([] { read_type_record("/nonexistent/metadata.txt", 0); }),
            "Cannot open /nonexistent/metadata.txt (census runs from the repository root)");
}

// With sixteen records for families 0 to 15, family 15 is found as the last one. Family 16 fails
// as an unknown type only after every record has been read, unlike the truncated message for a
// file that ends sooner.
TEST(ReadTypeRecord, UnknownFamilyAfterSixteenRecords) {
  std::vector<Record> records(16, three_patterns());
  for (int i = 0; i < 16; ++i) records[i].family = i;
  const test_support::TempDir dir;
  test_support::write_file(dir / "metadata.txt", test_support::metadata_text(records));
  EXPECT_EQ(read_type_record(dir / "metadata.txt", 15).family, 15);
  EXPECT_EQ(test_support::failure_of([&] { read_type_record(dir / "metadata.txt", 16); }),
            "Unknown inner type 16");
}

// Burnside's lemma needs a group acting on frames.
TEST(BuildGroup, RejectsWhatIsNotAGroupActingOnFrames) {
  struct Case {
    const char* what;
    std::function<void(Record&)> change;
    std::string message;
  };
  // Each change breaks one group property of two_complements, whose first action is the identity
  // and whose actions are closed without their last one. Changing the second pattern leaves an
  // action's image unlisted. Clearing pattern 1's neighbours leaves an edge without its image.
  const std::vector<Case> cases = {
      {"no identity", [](Record& r) { r.actions.erase(r.actions.begin()); },
       "Actions lack the identity"},
      {"identity twice", [](Record& r) { r.actions.push_back(r.actions[0]); },
       "Action listed twice"},
      {"not closed", [](Record& r) { r.actions.pop_back(); },
       "Actions not closed under composition"},
      {"image not listed", [](Record& r) { r.patterns[1] = 0x7ffe; },
       "Side patterns not closed under an action"},
      {"adjacency one way only", [](Record& r) { r.adjacency[1] = {}; },
       "Adjacency not invariant under an action"},
      {"forced order the mirror turns round",
       [](Record& r) {
         // Two actions share the identity permutation and differ only in sign. Complete adjacency
         // on six patterns leaves the forced order as the one thing the sign −1 action can break.
         r.actions = {{1, test_support::IDENTITY}, {-1, test_support::IDENTITY}};
         r.patterns = {0, 0x00ff, 0x7f0f, 0x7fff, 0x7f00, 0x00f0};
         r.adjacency = test_support::complete_adjacency(6);
         r.forced = {{4, 8, 1}};
       },
       "Forced orders not invariant under an action"},
  };
  for (const Case& c : cases) {
    // Each case takes a fresh copy. census_record has to succeed, because only take_census runs
    // inside failure_of, so every fault must be caught when the group is built.
    Record r = two_complements();
    c.change(r);
    const test_support::TempDir dir;
    const TypeRecord record = census_record(dir, r);
    EXPECT_EQ(test_support::failure_of([&] { take_census(record); }), c.message) << c.what;
  }
}

}  // namespace
}  // namespace census::testing

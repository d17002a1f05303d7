/*
 * Checks read_coordinates against a coordinate text built from fixtures: a header of magic and
 * family count, then a 14-token record per family. Each table case starts from a fresh copy of the
 * valid tokens. It edits or cuts tokens by position, rejoins them one per line, and compares the
 * runtime_error message with the expected one, or with an empty string when the file must be
 * accepted. The table always requests family 3, so cases in other families show that every record
 * is checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assayer_fixtures.hpp"
#include "hexagon/shard_stream_v2/assayer.hpp"

namespace {

using fixtures::TempDir;

// The tokens of a valid file: magic, count, then 14 per family (number, label, six
// points); family 3 holds the asymmetric family.
std::vector<std::string> valid_tokens() {
  std::istringstream in(fixtures::coordinate_text(fixtures::asymmetric_family(), 3));
  std::vector<std::string> tokens;
  // Splitting on any whitespace drops the fixture's line layout; join then writes one token per
  // line, which the valid case shows the reader accepts.
  for (std::string t; in >> t;) tokens.push_back(t);
  return tokens;
}

// Index 0 is the family number, 1 the hull label, 2 to 13 the x and y of six points; for example
// field(15, 1) = 2 + 210 + 1 = 213.
std::size_t field(int family, int index) {
  return 2 + 14 * static_cast<std::size_t>(family) + index;
}

// Move-assigns: assigning a literal in place trips a false -Wrestrict in GCC 12.
void put(std::vector<std::string>& t, std::size_t index, std::string value) {
  t[index] = std::move(value);
}

std::string join(const std::vector<std::string>& tokens) {
  std::string text;
  for (const std::string& t : tokens) {
    text += t;
    text += '\n';
  }
  return text;
}

struct Case {
  const char* name;
  // Takes its own copy of the tokens by value, so one case's edits never reach another.
  std::function<std::string(std::vector<std::string>)> text;
  const char* message;  // empty: the file is accepted
};

TEST(CoordinateFile, Cases) {
  const Case cases[] = {
      {"valid", [](auto t) { return join(t); }, ""},
      {"wrong magic",
       [](auto t) {
         put(t, 0, "RQ47H6COORDS1");
         return join(t);
       },
       "Invalid coordinate file header"},
      {"count 15",
       [](auto t) {
         put(t, 1, "15");
         return join(t);
       },
       "Invalid coordinate file header"},
      {"count 17",
       [](auto t) {
         put(t, 1, "17");
         return join(t);
       },
       "Invalid coordinate file header"},
      {"empty file", [](auto) { return std::string(); }, "Invalid coordinate file header"},
      {"records 1, 0, 2",
       [](auto t) {
         // Swapping the first two family numbers makes them read 1, 0, 2 instead of counting up
         // from 0.
         put(t, field(0, 0), "1");
         put(t, field(1, 0), "0");
         return join(t);
       },
       "Invalid coordinate family"},
      {"hull label 2 of an unused family",
       [](auto t) {
         // Family 9 is never requested, yet its impossible label still fails the read.
         put(t, field(9, 1), "2");
         return join(t);
       },
       "Invalid coordinate family"},
      {"hull label 7",
       [](auto t) {
         put(t, field(15, 1), "7");
         return join(t);
       },
       "Invalid coordinate family"},
      {"coordinates at the bounds",
       [](auto t) {
         put(t, field(7, 2), "1000000");
         put(t, field(7, 3), "-1000000");
         return join(t);
       },
       ""},
      {"coordinate 1000001",
       [](auto t) {
         // One past either bound is refused, and 99999999999, which does not fit 32 bits, gets the
         // same range message rather than a parse failure.
         put(t, field(7, 5), "1000001");
         return join(t);
       },
       "Coordinate outside exact range"},
      {"coordinate -1000001",
       [](auto t) {
         put(t, field(0, 13), "-1000001");
         return join(t);
       },
       "Coordinate outside exact range"},
      {"coordinate beyond 32 bits",
       [](auto t) {
         put(t, field(2, 2), "99999999999");
         return join(t);
       },
       "Coordinate outside exact range"},
      {"malformed coordinate",
       [](auto t) {
         // A token that does not parse as a number is reported as truncation, the same as running
         // out of tokens.
         put(t, field(2, 4), "x7");
         return join(t);
       },
       "Truncated coordinate family"},
      {"trailing blank lines", [](auto t) { return join(t) + "\n \t\n\n"; }, ""},
      {"trailing word", [](auto t) { return join(t) + "# end\n"; }, "Trailing coordinate data"},
      {"cut in the last coordinates",
       [](auto t) {
         // Keeps tokens up to field(15, 8), so the last record stops after seven of its twelve
         // coordinates.
         t.resize(field(15, 9));
         return join(t);
       },
       "Truncated coordinate family"},
      {"cut before the last label",
       [](auto t) {
         // Only the last family's number survives, and the missing label is reported as an invalid
         // family, not as truncation.
         t.resize(field(15, 1));
         return join(t);
       },
       "Invalid coordinate family"},
  };
  for (const Case& c : cases) {
    // Each case gets its own temporary directory, and c.name marks which case a mismatch came
    // from.
    TempDir dir;
    const std::string path = dir.write("coordinates.txt", c.text(valid_tokens()));
    EXPECT_EQ(fixtures::failure_of<std::runtime_error>([&] { read_coordinates(path, 3); }),
              c.message)
        << c.name;
  }
}

TEST(CoordinateFile, MissingFileIsAnInvalidHeader) {
  TempDir dir;
  // A missing file fails at the header, like the empty file in the table.
  EXPECT_EQ(fixtures::failure_of<std::runtime_error>([&] { read_coordinates(dir / "missing", 0); }),
            "Invalid coordinate file header");
}

TEST(CoordinateFile, SelectsTheHeaderFamily) {
  TempDir dir;
  const std::string path = dir / "coordinates.txt";
  fixtures::write_file(path, fixtures::coordinate_text(fixtures::asymmetric_family(), 3));
  const Family expected = fixtures::asymmetric_family();
  // Family 3 here is the asymmetric fixture, so its index, hull size and each point must come back
  // unchanged.
  const Family got = read_coordinates(path, 3);
  EXPECT_EQ(got.index, 3);
  EXPECT_EQ(got.hull_size, expected.hull_size);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(got.points[i].x, expected.points[i].x);
    EXPECT_EQ(got.points[i].y, expected.points[i].y);
  }
  // Family 4, read from the same text, has hull size 6.
  EXPECT_EQ(read_coordinates(path, 4).hull_size, 6);
}

}  // namespace

// The malformed-input cases of every fuzz harness, as ordinary tests: each case file
// fuzz/cases/<harness>/<name>.in must end in the outcome <name>.expected names, and
// that outcome must be one the reader documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "fuzz/readers.hpp"
#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ReaderCases, EveryCaseEndsInItsExpectedDocumentedOutcome) {
  const fs::path cases = fs::path(RQ47_SOURCE_DIR) / "fuzz/cases";
  std::size_t total = 0;
  for (const rq47fuzz::Reader& reader : rq47fuzz::readers()) {
    std::set<std::string> seen;  // each reader has an accepted case and failing ones
    for (const auto& entry : fs::directory_iterator(cases / reader.name)) {
      if (entry.path().extension() != ".in") continue;
      fs::path expected_path = entry.path();
      expected_path.replace_extension(".expected");
      std::string expected = test_support::read_file(expected_path);
      ASSERT_FALSE(expected.empty()) << expected_path;
      expected.pop_back();  // the newline
      const std::string bytes = test_support::read_file(entry.path());
      const std::string outcome =
          reader.run(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      EXPECT_EQ(outcome, expected) << entry.path();
      EXPECT_TRUE(rq47fuzz::documented(reader, expected)) << entry.path();
      seen.insert(outcome);
      ++total;
    }
    EXPECT_TRUE(seen.count(rq47fuzz::ACCEPTED)) << reader.name;
    EXPECT_GE(seen.size(), 4u) << reader.name;
  }
  EXPECT_GE(total, 60u);
}

}  // namespace

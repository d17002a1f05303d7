// Rows per second of the whole row check (parse, expansion, relations,
// colouring, record digest) on sample rows repeated to a long stream.
// Uses the committed pentagon data when the tree has it, fixture rows otherwise.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "fixtures.hpp"
#include "pentagon/canonical_record.hpp"
#include "pentagon/independent_keys.hpp"
#include "pentagon/sample_rows.hpp"
#include "pentagon/sha256.hpp"
#include "tests/support/files.hpp"

namespace {

struct Inputs {
  std::vector<rq47h5::InnerType> types;
  rq47future::SignedRadialMatrices<5> radials{};
  std::string rows;
  std::size_t row_count = 0;
};

const Inputs& inputs() {
  static const Inputs built = [] {
    Inputs in;
    const std::string root = std::string(RQ47_SOURCE_DIR) + "/pentagon/";
    std::string radials_text;
    if (std::filesystem::exists(root + "samples.txt")) {
      in.types = rq47h5::read_types(root + "types.txt");
      radials_text = test_support::read_file(root + "radials.txt");
      in.rows = test_support::read_file(root + "samples.txt");
    } else {
      const auto& data = sifter_test::data();
      test_support::TempDir dir;
      in.types = rq47h5::read_types(dir.write("types.txt", sifter_test::types_text(data.types)));
      radials_text = sifter_test::radials_text(data.radials);
      for (const auto& row : data.rows) in.rows += row.text();
    }
    rq47future::IndependentKeys<5> keys;
    std::istringstream radials(radials_text);
    keys.load(radials);
    in.radials = rq47future::signed_radial_matrices(keys);
    std::istringstream count(in.rows);
    std::string token;
    std::size_t tokens = 0;
    while (count >> token) ++tokens;
    // Each row is taken as 17 whitespace-separated tokens, and a trailing partial row is dropped:
    // 340 tokens give 20 rows, 345 give 20 as well.
    in.row_count = tokens / 17;
    return in;
  }();
  return built;
}

void BM_RowLoop(benchmark::State& state) {
  const Inputs& in = inputs();
  std::string stream;
  std::size_t rows = 0;
  // Whole copies of the sample text are appended until the stream holds at least range(0) rows.
  // With row_count 3000 and Arg 10000, four copies are appended, so the stream holds 12000 rows.
  while (rows < static_cast<std::size_t>(state.range(0))) {
    stream += in.rows;
    rows += in.row_count;
  }
  // The checker is set up once, outside the timed loop, so loading the radials is not part of the
  // measured time; every iteration then reuses it.
  auto checker = std::make_unique<rq47future::IndependentGraphChecker<5>>();
  checker->initialize_radials(in.radials);
  for (auto _ : state) {
    std::istringstream input(stream);
    // A fresh row loop and digest are made on each iteration. Every canonical record goes into the
    // digest, and its final value is passed to DoNotOptimize so the record work cannot be elided.
    rq47h5::SampleRowChecker loop(in.types, in.radials, *checker);
    rq47h5::SHA256 digest;
    const auto counters = loop.check_stream(input, [&](const rq47h5::SampleRow& row) {
      const auto record = rq47h5::canonical_record(row);
      digest.update(record.data(), record.size());
    });
    benchmark::DoNotOptimize(digest.finish());
    // A mismatch means the 17-token estimate disagrees with what check_stream counted as samples.
    if (counters.samples != rows) state.SkipWithError("row count differs");
  }
  // items_per_second is therefore rows checked per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_RowLoop)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// sifter: the independent check of pentagon sample rows.
//
// Usage: sifter METADATA RADIALS ROWS_OR_DASH OUTPUT_JSON

#include "pentagon/sifter.hpp"

#include <openssl/crypto.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "pentagon/canonical_record.hpp"
#include "pentagon/independent_graph_checker.hpp"
#include "pentagon/independent_keys.hpp"
#include "pentagon/receipt.hpp"
#include "pentagon/sample_rows.hpp"
#include "pentagon/sha256.hpp"
#include "pentagon/types.hpp"

namespace rq47h5 {

// Runs the steps in a fixed order: it reads the inner types, loads the radials, builds the graph
// checker, then streams the sample rows. The receipt is written only after every row has passed,
// the totals agree and the digest is finished.
void run_sifter(const std::vector<std::string>& operands, std::ostream& out) {
  require(operands.size() == 4, "usage: sifter METADATA RADIALS ROWS_OR_DASH OUTPUT_JSON");
  const std::string& metadata_path = operands[0];
  const std::string& radials_path = operands[1];
  const std::string& rows_path = operands[2];
  const std::string& receipt_path = operands[3];

  const std::vector<InnerType> types = read_types(metadata_path);

  rq47future::IndependentKeys<OUTER_POINTS> keys;
  {
    std::ifstream radials_file(radials_path);
    keys.load(radials_file);
  }
  // The radials file is not tested when it is opened; keys.loaded is the only check of the load.
  require(keys.loaded, "Independent radials not loaded");

  const auto radials = rq47future::signed_radial_matrices(keys);
  auto checker = std::make_unique<rq47future::IndependentGraphChecker<OUTER_POINTS>>();
  checker->initialize_radials(radials);

  std::ifstream rows_file;
  // An operand of "-" reads the rows from standard input, and any other value is opened as a file.
  std::istream* rows = &std::cin;
  if (rows_path != "-") {
    rows_file.open(rows_path);
    rows = &rows_file;
  }
  require(static_cast<bool>(*rows), "Cannot open sample rows");

  SHA256 digest;
  SampleRowChecker row_checker(types, radials, *checker);
  // Each accepted row's canonical record is hashed in stream order, so the digest depends on both
  // the content and the order of the rows.
  const SampleCounters counters = row_checker.check_stream(*rows, [&](const SampleRow& row) {
    const auto record = canonical_record(row);
    digest.update(record.data(), record.size());
  });

  // Every sample must contribute exactly RELATIONS_PER_SAMPLE relations and EDGES_PER_SAMPLE
  // edges. For 10 samples, the relations total must equal ten times the first constant.
  require(counters.relations == counters.samples * RELATIONS_PER_SAMPLE &&
              counters.edges == counters.samples * EDGES_PER_SAMPLE,
          "Sample verification totals differ");

  // The digest is finished before the receipt exists, so a failure here
  // cannot leave a partial receipt behind.
  const std::string record_digest = digest.finish();
  replace_receipt(receipt_path, receipt_text(counters, record_digest));

  out << "PASS samples=" << counters.samples << " GP=" << counters.relations
      << " edges=" << counters.edges << '\n';
  out.flush();
  // The stream is flushed first so that a failed write of the PASS line surfaces here, which turns
  // it into an error and exit status 1.
  require(static_cast<bool>(out), "Cannot write result line");
}

}  // namespace rq47h5

#ifndef RQ47_LIBRARY_BUILD
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // No configuration besides the operands: OpenSSL's own configuration file is not read.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  // The program returns 0 only when run_sifter returns. Any exception prints SAMPLE_CHECK_FAILED
  // with its message and returns 1.
  try {
    rq47h5::run_sifter(std::vector<std::string>(argv + 1, argv + argc), std::cout);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "SAMPLE_CHECK_FAILED: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "SAMPLE_CHECK_FAILED: Unknown failure\n";
  }
  return 1;
}
#endif

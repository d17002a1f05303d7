/*
 * Each reader is bound to a runner that feeds it the fuzz bytes, as an in-memory file or a string
 * stream, and turns its result into ACCEPTED or the text of the error it raised. readers() pairs
 * every runner with the exact messages it may raise. fuzz_one looks a runner up by name, runs it,
 * and aborts when the outcome is not in that list. Several runners also abort when an accepted
 * input leaves the reader's results inconsistent. Committed reference data under DATA_ROOT is
 * loaded once per process, through function-local statics.
 */
#include "fuzz/readers.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "hexagon/frame_generator.hpp"
#include "hexagon/shard_stream_v2/assayer.hpp"
#include "hexagon/shard_stream_v2/frame_source.hpp"
#include "pentagon/canonical_record.hpp"
#include "pentagon/independent_graph_checker.hpp"
#include "pentagon/independent_keys.hpp"
#include "pentagon/sample_rows.hpp"
#include "pentagon/types.hpp"

namespace rq47fuzz {

namespace {

// Committed reference files (metadata, types, radials) are read relative to this root; the fuzz
// bytes never replace them.
const std::string DATA_ROOT = RQ47_SOURCE_DIR;

// An in-memory file, rewritten for every input and reopened by path: most readers
// take a path, not bytes.
std::string as_file(const unsigned char* data, std::size_t size) {
  // Created once and reused for every input; the abort keeps a harness failure from passing as a
  // reader outcome.
  static const int fd = memfd_create("rq47_fuzz_input", 0);
  if (fd < 0) std::abort();
  // Truncating first means a short input never inherits the tail of a longer earlier one.
  if (ftruncate(fd, 0) != 0) std::abort();
  // An empty input skips the write and reaches the reader as an empty file.
  if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  return "/proc/self/fd/" + std::to_string(fd);
}

// The size is passed explicitly, so embedded NUL bytes stay in the text.
std::string as_text(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Runs `body`; a message-carrying error becomes the outcome, anything else passes.
template <class Body>
std::string outcome_of(Body body) {
  // Only these two types become outcomes; any other exception leaves fuzz_one uncaught and is
  // reported as a crash.
  try {
    body();
  } catch (const std::runtime_error& e) {
    return e.what();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  // Reached only when the body returns normally.
  return ACCEPTED;
}

std::string chunk(const unsigned char* data, std::size_t size) {
  const std::string path = as_file(data, size);
  return outcome_of([&] {
    rq47v2::FrameSource source(path);
    rq47v2::FrameRecord record;
    // Every frame the header declares must be delivered: with first 10 and end 14, exactly four
    // records must arrive.
    std::uint64_t n = 0;
    while (source.next(record)) ++n;
    // A reader that stops early without a message would lose frames silently.
    if (n != source.header().end - source.header().first) std::abort();
  });
}

std::string hexagon_metadata(const unsigned char* data, std::size_t size) {
  const std::string path = as_file(data, size);
  // The first and the last record, so that a lookup reads through the whole file.
  return outcome_of([&] {
    // read_metadata returns at the first record whose family matches, and validates only that
    // record. Asking for family 15 therefore parses every record, and the range checks run on two
    // records.
    rq47h6::read_metadata(0, path);
    rq47h6::read_metadata(15, path);
  });
}

// Family 14 of the committed metadata, one of the smallest.
constexpr std::int32_t GUARD_FAMILY = 14;

const std::vector<std::int32_t>& guard_patterns() {
  // Only the file's text comes from the fuzz input; the patterns are the committed ones, so the
  // masks are sized by real data.
  static const std::vector<std::int32_t> patterns =
      rq47h6::read_metadata(GUARD_FAMILY, DATA_ROOT + "/hexagon/metadata.txt").type.patterns;
  return patterns;
}

std::string face_guard(const unsigned char* data, std::size_t size) {
  // This is called outside outcome_of, so a failure to read the committed metadata is never
  // counted as a reader outcome.
  const std::vector<std::int32_t>& patterns = guard_patterns();
  const std::string path = as_file(data, size);
  return outcome_of([&] {
    rq47h6::HexagonFaceGuard guard(GUARD_FAMILY, patterns, path);
    // The constructor computes one mask per pattern for each face; a different count would make
    // face_bound index past a face's masks.
    for (const auto& face : guard.faces)
      if (face.masks.size() != patterns.size()) std::abort();
  });
}

std::string coordinates(const unsigned char* data, std::size_t size) {
  const std::string path = as_file(data, size);
  // assayer derives the symmetries right after reading; the coordinates reach
  // derive exactly as the reader lets them through.
  return outcome_of([&] { derive(read_coordinates(path, 0)); });
}

std::string pentagon_types(const unsigned char* data, std::size_t size) {
  const std::string path = as_file(data, size);
  return outcome_of([&] { rq47h5::read_types(path); });
}

std::string radials(const unsigned char* data, std::size_t size) {
  // One checker serves every input; initialize_radials is applied to it again for each input.
  static const auto checker = std::make_unique<rq47future::IndependentGraphChecker<5>>();
  std::istringstream in(as_text(data, size));
  return outcome_of([&] {
    rq47future::IndependentKeys<5> keys;
    keys.load(in);
    // The table lists both the loader's messages and those the checker raises on the derived
    // matrices.
    checker->initialize_radials(rq47future::signed_radial_matrices(keys));
  });
}

// Holds the committed types and radials, so the fuzz bytes supply only the sample rows.
struct RowContext {
  std::vector<rq47h5::InnerType> types;
  rq47future::SignedRadialMatrices<5> matrices{};
  std::unique_ptr<rq47future::IndependentGraphChecker<5>> checker;
  RowContext() : types(rq47h5::read_types(DATA_ROOT + "/pentagon/types.txt")) {
    rq47future::IndependentKeys<5> keys;
    std::ifstream in(DATA_ROOT + "/pentagon/radials.txt");
    keys.load(in);
    // The matrices are kept for SampleRowChecker and must exist before the checker is initialised
    // with them.
    matrices = rq47future::signed_radial_matrices(keys);
    checker = std::make_unique<rq47future::IndependentGraphChecker<5>>();
    checker->initialize_radials(matrices);
  }
};

std::string sample_rows(const unsigned char* data, std::size_t size) {
  // Built on the first call, outside outcome_of; an error in the committed files is therefore not
  // a row outcome.
  static const auto context = std::make_unique<RowContext>();
  std::istringstream in(as_text(data, size));
  return outcome_of([&] {
    rq47h5::SampleRowChecker rows(context->types, context->matrices, *context->checker);
    const auto counters = rows.check_stream(in, [](const rq47h5::SampleRow& row) {
      // The canonical record re-checks its fields; a row that passed may not fail there.
      rq47h5::canonical_record(row);
    });
    // Each accepted sample must add fixed counts: three samples must give exactly 3 ×
    // RELATIONS_PER_SAMPLE relations and 3 × EDGES_PER_SAMPLE edges.
    if (counters.relations != counters.samples * rq47h5::RELATIONS_PER_SAMPLE ||
        counters.edges != counters.samples * rq47h5::EDGES_PER_SAMPLE)
      std::abort();
  });
}

}  // namespace

const std::vector<Reader>& readers() {
  // The messages are compared as whole strings. The chunk reader's messages carry the
  // "RQ47H6CHUNK2: " prefix, as the standalone chunk harness also expects.
  static const std::vector<Reader> table = {
      {"fuzz_chunk",
       chunk,
       {"RQ47H6CHUNK2: truncated input", "RQ47H6CHUNK2: wrong magic",
        "RQ47H6CHUNK2: invalid inner sign byte", "RQ47H6CHUNK2: invalid multiplicity profile",
        "RQ47H6CHUNK2: invalid inner family",
        "RQ47H6CHUNK2: profile frame IDs do not fit the canonical record",
        "RQ47H6CHUNK2: family interval outside the profile",
        "RQ47H6CHUNK2: invalid or oversized chunk interval",
        "RQ47H6CHUNK2: file length does not equal the declared frame interval",
        "RQ47H6CHUNK2: cannot seek to first frame",
        "RQ47H6CHUNK2: side pattern exceeds fifteen bits",
        "RQ47H6CHUNK2: nonsequential global frame ID",
        "RQ47H6CHUNK2: original type ordinals are not strictly increasing",
        "RQ47H6CHUNK2: invalid static face lower bound",
        "RQ47H6CHUNK2: row multiplicities differ from the declared profile",
        "RQ47H6CHUNK2: trailing bytes or read error"}},
      {"fuzz_metadata",
       hexagon_metadata,
       {"Bad metadata header", "Pattern bound exceeded", "Truncated metadata",
        "Negative count in metadata", "Out-degree outside 0 to the pattern count",
        "Unknown inner type", "Collinear representative",
        // the range checks on the selected record
        "Coordinate out of range", "Forced record pair-line index out of range",
        "Action sign is not +1 or -1", "Action perm is not a permutation",
        "Side pattern out of range", "Side patterns not strictly increasing",
        "Adjacency list count differs from pattern count", "Adjacency index out of range",
        "Adjacency list not strictly increasing", "Adjacency matrix differs from adjacency lists"}},
      {"fuzz_face_guard",
       face_guard,
       {"Missing hexagon face guard data", "Bad fixed inner face length", "Bad fixed inner vertex",
        "Missing inner type in face guard data"}},
      {"fuzz_coordinates",
       coordinates,
       {"Invalid coordinate file header", "Invalid coordinate family",
        "Coordinate outside exact range", "Truncated coordinate family", "Trailing coordinate data",
        // derive on what the reader accepted
        "Collinear coordinate triple", "Repeated coordinate point",
        "Incomplete inner permutation sweep", "Missing identity action",
        "Coordinate hull size differs from source label", "Derived inner action lacks inverse",
        "Inverse action fails on a side pattern"}},
      {"fuzz_pentagon_types",
       pentagon_types,
       {"Expected all135 inner types", "Bad metadata type header", "Invalid forced event order",
        "Invalid inner permutation", "Invalid signed action", "Invalid pattern metadata",
        "Patterns must be strictly ordered", "Invalid adjacent pattern ID",
        "Adjacency lists must be strictly ordered", "Truncated metadata",
        "Signed action does not preserve pattern catalogue", "Zero inner determinant",
        "Trailing metadata tokens"}},
      {"fuzz_radials",
       radials,
       {"Independent radial header mismatch", "Repeated/invalid radial ID",
        "Invalid radial sign bit", "Repeated/invalid pencil mask",
        "Radial matrix is not alternating",
        // the graph checker's own checks of the matrices
        "invalid independent radial sign matrix", "radial has no convex-hull gap",
        "radial signs disagree with convex-hull gap"}},
      {"fuzz_sample_rows",
       sample_rows,
       {"Cannot open sample rows", "Unknown pentagon profile", "Invalid pentagon profile",
        "Invalid sample family", "Invalid sample pattern", "Invalid sample radial ID",
        "Truncated sample row", "Zero inner determinant", "Invalid sample sign character",
        "Sample expanded signs differ from its key/frame/type",
        "Sample violates a rank-three GP relation", "Invalid sample colour",
        "invalid frame pattern", "invalid inner sign", "Independent sample264-edge check failed",
        "Sample stream read failed"}},
  };
  return table;
}

const Reader& reader(const std::string& name) {
  // Linear search over the table; an unknown name aborts, since no reader would ever run.
  for (const Reader& r : readers())
    if (name == r.name) return r;
  std::fprintf(stderr, "no reader named %s\n", name.c_str());
  std::abort();
}

bool documented(const Reader& r, const std::string& outcome) {
  // Exact equality, with no prefix or substring matching: a message with extra detail counts as
  // undocumented.
  return outcome == ACCEPTED ||
         std::find(r.messages.begin(), r.messages.end(), outcome) != r.messages.end();
}

int fuzz_one(const char* name, const unsigned char* data, std::size_t size) {
  // Bound on the first call only, so every later call in the process uses that reader whatever
  // name it passes.
  static const Reader& r = reader(name);
  const std::string outcome = r.run(data, size);
  if (!documented(r, outcome)) {
    // The reader's name and the outcome go to stderr so that the crash report shows which text was
    // unexpected.
    std::fprintf(stderr, "%s: undocumented outcome: %s\n", name, outcome.c_str());
    std::abort();
  }
  // libFuzzer expects 0; every finding has already aborted above.
  return 0;
}

}  // namespace rq47fuzz

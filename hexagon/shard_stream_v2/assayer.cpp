// assayer: re-proves one chunk's canonicality from integer coordinates and writes a
// receipt. Everything about the inner configuration is recomputed from the
// coordinates (derive); nothing is taken from the generator's data.
#include "hexagon/shard_stream_v2/assayer.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <vector>

using u128 = unsigned __int128;

// ---------------------------------------------------------------------------
// Coordinate file. Every record is validated, not only the selected one, so a
// damaged file fails whatever chunk it is used with.

Family read_coordinates(const std::string& path, std::uint32_t family) {
  std::ifstream in(path);
  std::string magic;
  unsigned count = 0;
  in >> magic >> count;
  need(in && magic == "RQ47H6COORDS2" && count == 16, "Invalid coordinate file header");

  Family selected;
  for (std::int32_t j = 0; j < 16; ++j) {
    Family record;
    in >> record.index >> record.hull_size;
    need(record.index == j && record.hull_size >= 3 && record.hull_size <= 6,
         "Invalid coordinate family");
    for (Point& p : record.points)
      for (std::int32_t* v : {&p.x, &p.y}) {
        in >> *v;
        need(*v >= -COORDINATE_LIMIT && *v <= COORDINATE_LIMIT, "Coordinate outside exact range");
      }
    need(static_cast<bool>(in), "Truncated coordinate family");
    if (static_cast<std::uint32_t>(j) == family) selected = record;
  }
  std::string extra;
  need(!(in >> extra), "Trailing coordinate data");
  return selected;
}

// ---------------------------------------------------------------------------
// Canonicality check.

namespace {

constexpr unsigned FULL_SIDES = 0x7FFF;

bool less(const OrderTag& l, const OrderTag& r) {
  return l.cycle_word != r.cycle_word ? l.cycle_word < r.cycle_word : l.packed < r.packed;
}

// One record's patterns, its packed value V, its cycle word W, and the changes from
// each outer point to the next.
struct FrameWords {
  std::uint32_t p[6];
  u128 packed = 0;
  std::uint32_t w[6];
  int n = 0;
  std::uint32_t change[6];  // p_i XOR p_(i+1), cyclically
  int changes = 0;          // how many of them are not 0
};

FrameWords words_of(const rq47v2::FrameRecord& record) {
  FrameWords f;
  for (int i = 0; i < 6; ++i) f.p[i] = record.patterns[i];
  // Two halves of three patterns each keep the packing in 64-bit arithmetic.
  const std::uint64_t high = std::uint64_t{f.p[0]} << 30 | std::uint64_t{f.p[1]} << 15 | f.p[2];
  const std::uint64_t low = std::uint64_t{f.p[3]} << 30 | std::uint64_t{f.p[4]} << 15 | f.p[5];
  f.packed = u128{high} << 45 | low;
  for (int i = 0; i < 6; ++i) {
    f.change[i] = f.p[i] ^ f.p[i == 5 ? 0 : i + 1];
    f.changes += f.change[i] != 0;
  }
  // Cycle word: one entry per block; the run that wraps around joins the first. Each
  // pattern is written at the next place and kept only if it starts a block.
  f.w[0] = f.p[0];
  f.n = 1;
  for (int i = 1; i < 6; ++i) {
    f.w[f.n] = f.p[i];
    f.n += f.change[i - 1] != 0;
  }
  if (f.n > 1 && f.w[f.n - 1] == f.w[0]) --f.n;
  return f;
}

// Equal patterns must form one block: a pattern met again after another one would
// put one outer point on two sides of some pair-line's crossing. W has at most six
// entries, so every pair is compared.
bool connected_blocks(const FrameWords& f) {
  bool repeated = false;
  for (int i = 1; i < f.n; ++i)
    for (int j = 0; j < i; ++j) repeated |= f.w[i] == f.w[j];
  return !repeated;
}

// Every pair-line has outer points on both sides, and the changes around the
// hexagon are exactly the block boundaries (which fails only when all six patterns
// are equal). Also keeps every pattern within fifteen bits before it indexes an
// image table.
bool both_sides(const FrameWords& f) {
  unsigned all = FULL_SIDES, any = 0;
  for (int i = 0; i < 6; ++i) {
    all &= f.p[i];
    any |= f.p[i];
  }
  return all == 0 && any == FULL_SIDES && f.changes == f.n;
}

// Around a convex outer hexagon every pair-line is crossed exactly twice. The
// changes of all fifteen lines are counted at once: count bit j of every line is
// held in word j (at most six changes, three bits).
bool two_crossings(const FrameWords& f) {
  unsigned count0 = 0, count1 = 0, count2 = 0;
  for (int i = 0; i < 6; ++i) {
    const unsigned carry0 = count0 & f.change[i];
    count0 ^= f.change[i];
    const unsigned carry1 = count1 & carry0;
    count1 ^= carry0;
    count2 |= carry1;
  }
  return (~count0 & count1 & ~count2 & FULL_SIDES) == FULL_SIDES;
}

// The three well-formedness checks, judged together; a frame that fails is judged
// again one check at a time, in order, for the message of the first that fails.
void require_well_formed(const FrameWords& f) {
  // All three are computed, without branches between them: the common case passes.
  const unsigned passed =
      unsigned{connected_blocks(f)} & unsigned{both_sides(f)} & unsigned{two_crossings(f)};
  if (passed) return;
  need(connected_blocks(f), "Disconnected equal-pattern block");
  need(both_sides(f), "A pair-line side or block is omitted");
  need(two_crossings(f), "Pair-line signs do not change exactly twice");
}

[[noreturn]] void noncanonical(std::uint32_t frame_id) {
  throw std::runtime_error("Noncanonical expanded frame " + std::to_string(frame_id));
}

// No rotation of an image of the frame may be smaller than the frame. `q` holds the
// image twice (read backwards for an orientation-reversing action), so every rotation
// is a plain slice. Images are compared pattern by pattern, most significant first
// (the order of their packed values); only those that start at or below p0 need more
// than their first pattern.
void require_no_smaller_rotation(const FrameWords& f, const std::uint32_t (&q)[12],
                                 std::uint32_t frame_id) {
  for (int s = 0; s < 6; ++s) {
    if (q[s] > f.p[0]) continue;
    int i = 0;
    while (i < 6 && q[s + i] == f.p[i]) ++i;
    if (i < 6 && q[s + i] < f.p[i]) noncanonical(frame_id);
  }
}

void require_no_smaller_image(const FrameWords& f, const DerivedAction& action,
                              std::uint32_t frame_id) {
  std::uint32_t q[12];
  if (action.sign == 1)
    for (int i = 0; i < 6; ++i) q[i] = q[i + 6] = action.image[f.p[i]];
  else
    for (int i = 0; i < 6; ++i) q[i] = q[i + 6] = action.image[f.p[5 - i]];
  require_no_smaller_rotation(f, q, frame_id);
}

// The orbit step for a cycle word of N blocks: every action's images of the frame
// are compared with it, and the least rotation of every action's image of W is the
// canonical cycle word. Both halves start from the least image of W's entries: every
// image of the frame starts with one of them (W holds every pattern of the frame),
// and so does every rotation of the image of W. So an action whose least block image
// lies above p0 has no image at or below the frame, and one whose least lies above
// the first entry of the least word so far cannot lower it; most actions stop there,
// after N lookups. W's entries are distinct (the blocks are checked first), so only
// one rotation of an image of W starts at its least entry.
//
// The first action is the identity (CanonicalityCheck makes sure): its images are the
// frame's own rotations and its image of W is W, with no lookup.
template <int N>
u128 orbit(const FrameWords& f, const std::vector<DerivedAction>& actions, std::uint32_t frame_id) {
  // W starts with p0, so its least entry is either below p0 (the frame is not
  // canonical) or p0 itself, the first entry (its entries are distinct): the
  // identity's least rotation of W is W.
  std::uint32_t least[N];
  {
    std::uint32_t low = f.w[0];
    for (int i = 1; i < N; ++i) low = std::min(low, f.w[i]);
    if (low < f.p[0]) noncanonical(frame_id);
    std::uint32_t q[12];
    for (int i = 0; i < 6; ++i) q[i] = q[i + 6] = f.p[i];
    require_no_smaller_rotation(f, q, frame_id);
    for (int t = 0; t < N; ++t) least[t] = f.w[t];
  }
  for (auto action = actions.begin() + 1; action != actions.end(); ++action) {
    const auto& image = action->image;
    std::uint32_t v[N];
    for (int i = 0; i < N; ++i) v[i] = image[f.w[i]];
    std::uint32_t low = v[0];
    for (int i = 1; i < N; ++i) low = std::min(low, v[i]);
    if (low > f.p[0] && low > least[0]) continue;

    if (low < f.p[0]) noncanonical(frame_id);
    if (low == f.p[0]) require_no_smaller_image(f, *action, frame_id);
    if (low > least[0]) continue;
    // The image of W from its least entry on, in reading order (backwards for an
    // orientation-reversing action), against the least word so far; from the first
    // entry where they differ it replaces that word if it is smaller there.
    const int step = action->sign == 1 ? 1 : N - 1;
    int i = 0, t = 0;
    while (v[i] != low) ++i;
    while (t < N && v[i] == least[t]) {
      i = i + step < N ? i + step : i + step - N;
      ++t;
    }
    if (t < N && v[i] < least[t]) {
      for (; t < N; ++t) {
        least[t] = v[i];
        i = i + step < N ? i + step : i + step - N;
      }
    }
  }
  u128 word = 0;
  for (int t = 0; t < N; ++t) word = word << 15 | least[t];
  return word;
}

}  // namespace

CanonicalityCheck::CanonicalityCheck(const rq47v2::FrameHeader& header, const Actions& actions)
    : actions_(actions), expected_frames_(header.end - header.first) {
  // The frame loop takes the first action's images without lookups.
  const std::array<std::int32_t, INNER_POINTS> identity = {0, 1, 2, 3, 4, 5};
  if (actions.actions.empty() || actions.actions.front().perm != identity ||
      actions.actions.front().sign != 1)
    throw std::logic_error("The first derived action is not the identity");
  for (int t = 0; t < INNER_TRIPLE_COUNT; ++t)
    need(header.inner_signs[t] == actions.inner_signs[t],
         "Chunk inner signs differ from independent integer coordinates");
}

void CanonicalityCheck::frame(const rq47v2::FrameRecord& record) {
  const FrameWords f = words_of(record);
  require_well_formed(f);

  // All six patterns equal (one block) has failed the sides check.
  u128 cycle_word = 0;
  switch (f.n) {
    case 2:
      cycle_word = orbit<2>(f, actions_.actions, record.frame_id);
      break;
    case 3:
      cycle_word = orbit<3>(f, actions_.actions, record.frame_id);
      break;
    case 4:
      cycle_word = orbit<4>(f, actions_.actions, record.frame_id);
      break;
    case 5:
      cycle_word = orbit<5>(f, actions_.actions, record.frame_id);
      break;
    case 6:
      cycle_word = orbit<6>(f, actions_.actions, record.frame_id);
      break;
    default:
      throw std::logic_error("Cycle word outside two to six blocks");
  }
  const auto count = static_cast<std::uint64_t>(actions_.actions.size());
  tally_.orbit_images += 6 * count;
  tally_.cycle_images += static_cast<std::uint64_t>(f.n) * count;
  record_order(OrderTag{cycle_word, f.packed}, record.type_ordinal);
}

// The order tags increase strictly through the chunk, which also rules out a
// frame stored twice.
void CanonicalityCheck::record_order(const OrderTag& tag, std::uint32_t ordinal) {
  need(!has_previous_ || less(tally_.last_tag, tag),
       "Repeated or nonincreasing exact frame order tag");
  if (!has_previous_) {
    tally_.first_tag = tag;
    tally_.first_ordinal = ordinal;
  }
  has_previous_ = true;
  ++tally_.frames;
  tally_.last_tag = tag;
  tally_.last_ordinal = ordinal;
}

const CanonicalityTally& CanonicalityCheck::finish() {
  need(tally_.frames > 0 && tally_.frames == expected_frames_, "Incomplete chunk coverage");
  return tally_;
}

CanonicalityTally check_chunk(rq47v2::FrameSource& source, const Actions& actions) {
  CanonicalityCheck check(source.header(), actions);
  rq47v2::FrameRecord record;
  while (source.next(record)) check.frame(record);
  return check.finish();
}

// ---------------------------------------------------------------------------
// Run driver.

void require_unchanged(const std::array<std::string, 3>& paths,
                       const std::array<std::string, 3>& start_digests) {
  for (std::size_t i = 0; i < paths.size(); ++i)
    need(hash_file(paths[i]) == start_digests[i], "Canonicality input changed during checking");
}

void create_receipt(const std::string& path, const std::string& text) {
  // The text goes to a private temporary first and is then linked into place:
  // link() refuses an existing name, so a receipt that appeared during the run is
  // never replaced, and a failed write never leaves a partial receipt behind.
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".incomplete";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  need(fd >= 0, "Cannot create canonicality receipt");
  bool written = true;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      written = false;
    else
      done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) written = false;
  if (::close(fd) != 0) written = false;
  if (!written) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("Canonicality receipt write failed");
  }
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    need(error != EEXIST, "Refusing an existing canonicality receipt");
    throw std::runtime_error("Cannot create canonicality receipt");
  }
  // The receipt is complete under its own name; a temporary name that cannot be
  // removed is left behind, harmless.
  ::unlink(temporary.c_str());
}

namespace {

constexpr const char* USAGE = "Usage: assayer CHUNK COORDINATES OUTPUT_JSON SOURCE_MANIFEST";

struct Receipt {
  std::string text;
  bool first = true;
  void key(const char* name, const std::string& value) {
    text += first ? "{" : ",";
    first = false;
    text += quote(name);
    text += ':';
    text += value;
  }
};

std::string tag_text(const OrderTag& tag) {
  std::string text = "[";
  text += quote(decimal(tag.cycle_word));
  text += ',';
  text += quote(decimal(tag.packed));
  text += ']';
  return text;
}

std::string assay(const std::vector<std::string>& operands) {
  need(operands.size() == 4, USAGE);
  const std::string& chunk = operands[0];
  const std::string& coordinates = operands[1];
  const std::string& output = operands[2];
  const std::string& manifest = operands[3];

  // Anything at all at the path, a dangling symbolic link included.
  need(!std::filesystem::exists(std::filesystem::symlink_status(output)),
       "Refusing an existing canonicality receipt");

  // The coordinates path goes into the receipt; refuse it before any work if it can't.
  const std::string coordinates_json = quote(coordinates);

  const auto start = std::chrono::steady_clock::now();
  const std::array<std::string, 3> inputs{chunk, coordinates, manifest};
  std::array<std::string, 3> digests;
  for (std::size_t i = 0; i < inputs.size(); ++i) digests[i] = hash_file(inputs[i]);

  rq47v2::FrameSource source(chunk);
  const rq47v2::FrameHeader header = source.header();
  const Family family = read_coordinates(coordinates, header.family);
  const Actions actions = derive(family);
  const CanonicalityTally tally = check_chunk(source, actions);

  require_unchanged(inputs, digests);

  Receipt r;
  r.key("schema", quote("rq47-hex-shard-canonicality-v2"));
  r.key("status", quote("PASS"));
  r.key("profile", std::to_string(header.profile));
  r.key("family", std::to_string(header.family));
  r.key("first", std::to_string(header.first));
  r.key("end", std::to_string(header.end));
  r.key("frames", std::to_string(tally.frames));
  r.key("chunk_sha256", quote(digests[0]));
  r.key("all_frames_canonical", "true");
  r.key("strict_order_tags", "true");
  r.key("duplicate_frames", "0");
  r.key("exact_duplicate_freedom_within_chunk", "true");
  r.key("first_order_tag", tag_text(tally.first_tag));
  r.key("last_order_tag", tag_text(tally.last_tag));
  r.key("first_original_type_ordinal", std::to_string(tally.first_ordinal));
  r.key("last_original_type_ordinal", std::to_string(tally.last_ordinal));
  r.key("inner_permutations_examined", "720");
  r.key("coordinate_derived_actions", std::to_string(actions.actions.size()));
  r.key("checked_orbit_images", std::to_string(tally.orbit_images));
  r.key("checked_cycle_orbit_images", std::to_string(tally.cycle_images));
  r.key("canonical_inner_word", std::to_string(actions.canonical_inner_word));
  r.key("source_manifest_sha256", quote(digests[2]));
  r.key("coordinates_file", coordinates_json);
  r.key("coordinates_sha256", quote(digests[1]));
  for (const assayer::HashedSource& source : assayer::HASHED_SOURCES)
    r.key(source.key, quote(hash_file(source.path)));
  r.key("binary_sha256", quote(hash_file(assayer::BINARY_PATH)));
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(elapsed.count()) / 1e9);
  r.key("seconds", seconds);
  r.text += "}\n";

  create_receipt(output, r.text);
  return "PASS frames=" + std::to_string(tally.frames) +
         " orbit_images=" + std::to_string(tally.orbit_images) + "\n";
}

}  // namespace

int run_assayer(int argc, char** argv) {
  try {
    const std::vector<std::string> operands(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string pass = assay(operands);
    std::cout << pass << std::flush;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "V2_CHUNK_CANONICALITY_FAILED: " << e.what() << "\n" << std::flush;
  } catch (...) {
    std::cerr << "V2_CHUNK_CANONICALITY_FAILED: unknown error\n" << std::flush;
  }
  return 1;
}

#ifndef RQ47_LIBRARY_BUILD
int main(int argc, char** argv) {
  // No configuration besides the operands and the fixed paths: OpenSSL's own
  // configuration file is not read (reading it also cost each of the thousands of
  // assayer processes of a full run about a millisecond).
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  return run_assayer(argc, argv);
}
#endif

// Small fixtures for assayer's tests and benchmark: inner families, coordinate
// files, chunk headers and records, and frames worked out independently.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hexagon/audit_canonical_frames.hpp"
#include "hexagon/shard_stream_v2/frame_source.hpp"
#include "tests/support/chunk_writer.hpp"
#include "tests/support/files.hpp"

namespace fixtures {

namespace fs = std::filesystem;
using u128 = unsigned __int128;
using Patterns = std::array<std::uint16_t, 6>;

using test_support::failure_of;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// ---------------------------------------------------------------------------
// Families.

inline Family make_family(std::int32_t hull, std::array<std::int32_t, 12> xy) {
  Family f;
  f.hull_size = hull;
  for (int i = 0; i < 6; ++i) f.points[i] = {xy[2 * i], xy[2 * i + 1]};
  return f;
}

// A convex hexagon, labelled counter-clockwise, symmetric about the origin.
inline Family convex_family() {
  return make_family(6, {20, 0, 10, 20, -10, 20, -20, 0, -10, -20, 10, -20});
}
// An order type with no symmetry at all.
inline Family asymmetric_family() {
  return make_family(4, {-17, -11, 11, -7, -3, 20, 9, -2, 20, -8, 2, -10});
}
// An order type with exactly one nontrivial symmetry.
inline Family two_action_family() {
  return make_family(5, {0, -17, -18, -3, -9, -20, 0, 1, 7, 15, 12, -7});
}

inline Family mirrored(Family f) {
  for (Point& p : f.points) p.x = -p.x;
  return f;
}

// Sixteen records; record `index` holds `family`, the others a convex hexagon.
inline std::string coordinate_text(const Family& family, int index) {
  std::ostringstream s;
  s << "RQ47H6COORDS2\n16\n";
  for (int j = 0; j < 16; ++j) {
    const Family f = j == index ? family : convex_family();
    s << j << ' ' << f.hull_size;
    for (const Point& p : f.points) s << ' ' << p.x << ' ' << p.y;
    s << '\n';
  }
  return s.str();
}

// Side pattern of a point: bit L(a, b) set when the point lies left of P_a -> P_b;
// `on_a_line` is set when the point lies on a pair-line.
inline std::uint16_t side_pattern(const Family& f, long long x, long long y, bool& on_a_line) {
  std::uint16_t p = 0;
  for (int a = 0; a < 6; ++a)
    for (int b = a + 1; b < 6; ++b) {
      const auto& A = f.points[a];
      const auto& B = f.points[b];
      const long long d = (B.x - A.x) * (y - A.y) - (B.y - A.y) * (x - A.x);
      if (d > 0) p |= std::uint16_t(1u << pair_line_index(a, b));
      if (d == 0) on_a_line = true;
    }
  return p;
}

// ---------------------------------------------------------------------------
// Chunk files, written by the kit's independent writer.

using ChunkHeader = rq47v2::FrameHeader;
using Record = rq47v2::FrameRecord;
using test_support::chunk_bytes;

// Header of a chunk holding `records` frames from `first` on, with the family's own
// signs.
inline ChunkHeader header_for(const Actions& actions, std::uint32_t family, std::uint32_t profile,
                              std::uint64_t first, std::size_t records) {
  ChunkHeader h;
  h.profile = profile;
  h.family = family;
  h.first = first;
  h.end = first + records;
  h.profile_frames = 1000000;
  h.family_frames = 1000000;
  h.inner_signs = actions.inner_signs;
  return h;
}

// Records with consecutive IDs from `first` and increasing ordinals.
inline std::vector<Record> records_for(const std::vector<Patterns>& frames, std::uint32_t first) {
  std::vector<Record> out;
  for (std::size_t i = 0; i < frames.size(); ++i)
    out.push_back({first + static_cast<std::uint32_t>(i), 3 * static_cast<std::uint32_t>(i) + 1,
                   frames[i], 4});
  return out;
}

// ---------------------------------------------------------------------------
// Frames, worked out here independently of the check under test.

inline u128 pack(const std::uint16_t* v, int n) {
  u128 x = 0;
  for (int i = 0; i < n; ++i) x = (x << 15) | v[i];
  return x;
}

inline std::uint32_t profile_code(const Patterns& p) {
  std::array<std::uint16_t, 6> s = p;
  std::sort(s.begin(), s.end());
  std::vector<int> runs;
  for (int i = 0; i < 6;) {
    int j = i;
    while (j < 6 && s[j] == s[i]) ++j;
    runs.push_back(j - i);
    i = j;
  }
  std::sort(runs.rbegin(), runs.rend());
  std::uint32_t code = 0;
  for (int r : runs) code = code * 10 + static_cast<std::uint32_t>(r);
  return code;
}

// All images of a frame under the actions and the rotations (reflected for
// orientation-reversing actions), in the order the check evaluates them.
inline std::vector<Patterns> images(const Patterns& p, const Actions& actions) {
  std::vector<Patterns> out;
  for (const DerivedAction& a : actions.actions) {
    Patterns q;
    for (int i = 0; i < 6; ++i) q[i] = a.image[p[i]];
    if (a.sign == -1) std::reverse(q.begin(), q.end());
    for (int s = 0; s < 6; ++s) {
      Patterns r;
      for (int i = 0; i < 6; ++i) r[i] = q[(s + i) % 6];
      out.push_back(r);
    }
  }
  return out;
}

inline Patterns canonical(const Patterns& p, const Actions& actions) {
  Patterns best = p;
  for (const Patterns& q : images(p, actions))
    if (pack(q.data(), 6) < pack(best.data(), 6)) best = q;
  return best;
}

// The cycle word of the order tag: least packing of the block sequence over all
// images.
inline u128 cycle_word(const Patterns& p, const Actions& actions) {
  u128 best = u128{1} << 90;
  for (const Patterns& q : images(p, actions)) {
    std::vector<std::uint16_t> w{q[0]};
    for (int i = 1; i < 6; ++i)
      if (q[i] != q[i - 1]) w.push_back(q[i]);
    if (w.size() > 1 && w.back() == w.front()) w.pop_back();
    best = std::min(best, pack(w.data(), static_cast<int>(w.size())));
  }
  return best;
}

// A frame given by one cyclic arc of outer points per pair-line: the points on the
// left of that line. Arcs make well-formed frames (each line changes side twice).
struct Arc {
  int start, length;
};
inline Patterns frame_from_arcs(const std::array<Arc, 15>& arcs) {
  Patterns p{};
  for (int k = 0; k < 15; ++k)
    for (int i = 0; i < arcs[k].length; ++i) p[(arcs[k].start + i) % 6] |= std::uint16_t(1u << k);
  return p;
}

inline bool well_formed(const Patterns& p) {
  std::vector<std::uint16_t> w{p[0]};
  for (int i = 1; i < 6; ++i)
    if (p[i] != p[i - 1]) w.push_back(p[i]);
  if (w.size() > 1 && w.back() == w.front()) w.pop_back();
  std::set<std::uint16_t> distinct(w.begin(), w.end());
  return distinct.size() == w.size() && w.size() > 1;
}

// `count` distinct canonical well-formed frames of the given profile, sorted by
// order tag, from random arcs.
inline std::vector<Patterns> canonical_frames(const Actions& actions, std::uint32_t profile,
                                              std::size_t count, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> start(0, 5), length(1, 5);
  std::set<std::pair<u128, u128>> seen;
  std::vector<std::pair<std::pair<u128, u128>, Patterns>> found;
  while (found.size() < count) {
    std::array<Arc, 15> arcs;
    for (Arc& a : arcs) a = {start(rng), length(rng)};
    const Patterns p = frame_from_arcs(arcs);
    if (!well_formed(p) || profile_code(p) != profile) continue;
    const Patterns c = canonical(p, actions);
    const std::pair<u128, u128> tag{cycle_word(c, actions), pack(c.data(), 6)};
    if (seen.insert(tag).second) found.push_back({tag, c});
  }
  std::sort(found.begin(), found.end(),
            [](const auto& l, const auto& r) { return l.first < r.first; });
  std::vector<Patterns> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

}  // namespace fixtures

// Writers of the hexagon data formats the enumerator reads: the metadata file and
// the face guard file, for small crafted types.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using Perm = std::array<std::int32_t, 6>;
inline constexpr Perm IDENTITY = {0, 1, 2, 3, 4, 5};

// One record of the metadata file.
struct MetadataRecord {
  std::int32_t family = 0;
  std::int32_t label = 6;
  // Convex position, counter-clockwise: all twenty inner signs are +1.
  std::array<std::pair<std::int32_t, std::int32_t>, 6> points = {
      {{2, 0}, {1, 2}, {-1, 2}, {-2, 0}, {-1, -2}, {1, -2}}};
  std::vector<std::array<std::int32_t, 3>> forced;
  std::vector<std::pair<std::int32_t, Perm>> actions = {{1, IDENTITY}};
  std::vector<std::int32_t> patterns;
  std::vector<std::vector<std::int32_t>> adjacency;
};

inline std::string record_text(const MetadataRecord& r) {
  std::ostringstream out;
  out << r.family << ' ' << r.label << ' ' << r.forced.size() << ' ' << r.actions.size() << ' '
      << r.patterns.size() << '\n';
  for (const auto& [x, y] : r.points) out << x << ' ' << y << ' ';
  out << '\n';
  for (const auto& f : r.forced) out << f[0] << ' ' << f[1] << ' ' << f[2] << '\n';
  for (const auto& [sign, perm] : r.actions) {
    out << sign;
    for (std::int32_t label : perm) out << ' ' << label;
    out << '\n';
  }
  for (std::size_t j = 0; j < r.patterns.size(); ++j) {
    const auto& list = j < r.adjacency.size() ? r.adjacency[j] : std::vector<std::int32_t>{};
    out << r.patterns[j] << ' ' << list.size();
    for (std::int32_t n : list) out << ' ' << n;
    out << '\n';
  }
  return out.str();
}

// Header 16 followed by the given records (a file may end after the selected one).
inline std::string metadata_text(const std::vector<MetadataRecord>& records, int header = 16) {
  std::string text = std::to_string(header) + "\n";
  for (const MetadataRecord& r : records) text += record_text(r);
  return text;
}

// Sixteen records, types 0..15, in convex position with the identity alone;
// `family` gets the patterns and adjacency, the others none.
inline std::string metadata_text(std::int32_t family, const std::vector<std::int32_t>& patterns,
                                 const std::vector<std::vector<std::int32_t>>& adjacency) {
  std::vector<MetadataRecord> records(16);
  for (std::int32_t t = 0; t < 16; ++t) records[t].family = t;
  records[family].patterns = patterns;
  records[family].adjacency = adjacency;
  return metadata_text(records);
}

// Every pattern may follow every other one.
inline std::vector<std::vector<std::int32_t>> complete_adjacency(std::size_t count) {
  std::vector<std::vector<std::int32_t>> lists(count);
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t j = 0; j < count; ++j)
      if (i != j) lists[i].push_back(static_cast<std::int32_t>(j));
  return lists;
}

// A type whose one orientation-reversing action maps every pattern onto itself. The
// labels read backwards with sign -1 map pair-line (a, b) onto (5 - b, 5 - a), each
// side onto the same side, so a pattern with equal bits on those two lines is its
// own image. The fifteen lines fall into three groups of such pairs (0x6807, 0x1138,
// 0x06c0); the patterns are the eight unions of groups, and every one may follow
// every other one. The reverse of a closed cycle of three or more patterns is then
// another closed cycle through the same patterns, read the other way round, and only
// that action tells the enumerator they are one.
inline MetadataRecord reversal_fixing_every_pattern() {
  MetadataRecord r;
  r.family = 9;
  r.actions = {{1, IDENTITY}, {-1, {5, 4, 3, 2, 1, 0}}};
  r.patterns = {0x0000, 0x06c0, 0x1138, 0x17f8, 0x6807, 0x6ec7, 0x793f, 0x7fff};
  r.adjacency = complete_adjacency(r.patterns.size());
  return r;
}

// The record of `family` in a well-formed metadata file (the committed one), to
// derive fixtures from the real data.
inline MetadataRecord read_record(const std::string& path, std::int32_t family) {
  std::ifstream in(path);
  std::int32_t header = 0;
  if (!(in >> header)) throw std::runtime_error("cannot read " + path);
  for (std::int32_t k = 0; k < header; ++k) {
    MetadataRecord r;
    std::size_t forced = 0, actions = 0, patterns = 0;
    in >> r.family >> r.label >> forced >> actions >> patterns;
    for (auto& [x, y] : r.points) in >> x >> y;
    r.forced.resize(forced);
    for (auto& f : r.forced) in >> f[0] >> f[1] >> f[2];
    r.actions.resize(actions);
    for (auto& [sign, perm] : r.actions) {
      in >> sign;
      for (std::int32_t& label : perm) in >> label;
    }
    r.patterns.resize(patterns);
    r.adjacency.resize(patterns);
    for (std::size_t j = 0; j < patterns; ++j) {
      std::size_t degree = 0;
      in >> r.patterns[j] >> degree;
      r.adjacency[j].resize(degree);
      for (std::int32_t& n : r.adjacency[j]) in >> n;
    }
    if (!in) throw std::runtime_error("malformed " + path);
    if (r.family == family) return r;
  }
  throw std::runtime_error("no family " + std::to_string(family) + " in " + path);
}

struct FaceSpec {
  std::int32_t face_id = 0;
  std::vector<std::int32_t> vertices;
};

// The harmless face: five vertices on sides 0 of pair-lines 0..4.
inline const FaceSpec PLAIN_FACE = {0, {0, 2, 4, 6, 8}};

// Sixteen blocks, types 0..15; `faces` go to block `family`, every other block
// gets the one plain face.
inline std::string face_guard_text(std::int32_t family, const std::vector<FaceSpec>& faces) {
  std::ostringstream out;
  out << 16 << '\n';
  for (std::int32_t t = 0; t < 16; ++t) {
    const std::vector<FaceSpec> own = t == family ? faces : std::vector<FaceSpec>{PLAIN_FACE};
    out << t << ' ' << own.size() << '\n';
    for (const FaceSpec& f : own) {
      out << f.face_id << ' ' << f.vertices.size();
      for (std::int32_t v : f.vertices) out << ' ' << v;
      out << '\n';
    }
  }
  return out.str();
}

}  // namespace test_support

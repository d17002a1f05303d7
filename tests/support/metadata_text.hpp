// The hexagon metadata file format for tests: a record in memory, its text, a whole
// file of records, and one record read back from a real file (to derive fixtures
// from the committed data).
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

using Perm = std::array<int32_t, 6>;
inline constexpr Perm IDENTITY = {0, 1, 2, 3, 4, 5};

struct Record {
  int32_t family = 0;
  int32_t label = 6;
  // Convex position, counter-clockwise: all twenty inner signs are +1.
  std::array<std::pair<int32_t, int32_t>, 6> points = {
      {{2, 0}, {1, 2}, {-1, 2}, {-2, 0}, {-1, -2}, {1, -2}}};
  std::vector<std::array<int32_t, 3>> forced;
  std::vector<std::pair<int32_t, Perm>> actions = {{1, IDENTITY}};
  std::vector<int32_t> patterns;
  std::vector<std::vector<int32_t>> adjacency;
};

inline std::string record_text(const Record& r) {
  std::ostringstream out;
  out << r.family << ' ' << r.label << ' ' << r.forced.size() << ' ' << r.actions.size() << ' '
      << r.patterns.size() << '\n';
  for (const auto& [x, y] : r.points) out << x << ' ' << y << ' ';
  out << '\n';
  for (const auto& f : r.forced) out << f[0] << ' ' << f[1] << ' ' << f[2] << '\n';
  for (const auto& [sign, perm] : r.actions) {
    out << sign;
    for (int32_t label : perm) out << ' ' << label;
    out << '\n';
  }
  for (size_t j = 0; j < r.patterns.size(); ++j) {
    const auto& list = j < r.adjacency.size() ? r.adjacency[j] : std::vector<int32_t>{};
    out << r.patterns[j] << ' ' << list.size();
    for (int32_t n : list) out << ' ' << n;
    out << '\n';
  }
  return out.str();
}

// Header 16 followed by the given records (a file may end after the selected one).
inline std::string metadata_text(const std::vector<Record>& records, int header = 16) {
  std::string text = std::to_string(header) + "\n";
  for (const Record& r : records) text += record_text(r);
  return text;
}

// Every pattern may follow every other one.
inline std::vector<std::vector<int32_t>> complete_adjacency(size_t count) {
  std::vector<std::vector<int32_t>> lists(count);
  for (size_t i = 0; i < count; ++i)
    for (size_t j = 0; j < count; ++j)
      if (i != j) lists[i].push_back(static_cast<int32_t>(j));
  return lists;
}

// The record of `family` in a well-formed metadata file (the committed one).
inline Record read_record(const std::string& path, int32_t family) {
  std::ifstream in(path);
  int32_t header = 0;
  if (!(in >> header)) throw std::runtime_error("cannot read " + path);
  for (int32_t k = 0; k < header; ++k) {
    Record r;
    size_t forced = 0, actions = 0, patterns = 0;
    in >> r.family >> r.label >> forced >> actions >> patterns;
    for (auto& [x, y] : r.points) in >> x >> y;
    r.forced.resize(forced);
    for (auto& f : r.forced) in >> f[0] >> f[1] >> f[2];
    r.actions.resize(actions);
    for (auto& [sign, perm] : r.actions) {
      in >> sign;
      for (int32_t& label : perm) in >> label;
    }
    r.patterns.resize(patterns);
    r.adjacency.resize(patterns);
    for (size_t j = 0; j < patterns; ++j) {
      size_t degree = 0;
      in >> r.patterns[j] >> degree;
      r.adjacency[j].resize(degree);
      for (int32_t& n : r.adjacency[j]) in >> n;
    }
    if (!in) throw std::runtime_error("malformed " + path);
    if (r.family == family) return r;
  }
  throw std::runtime_error("no family " + std::to_string(family) + " in " + path);
}

}  // namespace test_support

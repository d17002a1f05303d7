// Everything a data file says about one inner type, and the text of the type
// metadata files (hexagon/metadata.txt, pentagon/types.txt), the face guard
// file and the coordinate file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datagen/order_types.hpp"

namespace datagen {

struct TypeRecord {
  int family = 0;
  int hull = 0;
  std::vector<Point> points;
  std::vector<ForcedOrder> forced;
  std::vector<Symmetry> actions;
  std::vector<uint32_t> patterns;
  std::vector<std::vector<int>> adjacency;
};

TypeRecord describe_type(int family, const OrderType& type);

// Header (the number of records) and one record per type: family, hull size,
// F, A, P, the points, forced records, actions (sign, perm), pattern entries.
std::string type_records_text(const std::vector<TypeRecord>& records);

// Header 16 and per type: T, C, then C entries "face_id n codes...".
std::string face_guard_text(const std::vector<TypeRecord>& records);

// "RQ47H6COORDS2", 16, then per family: number, hull size, six points.
std::string coordinates_text(const std::vector<TypeRecord>& records,
                             const std::vector<std::vector<Point>>& realizations);

// Replaces `path` by writing a temporary file beside it and renaming it, so an
// interrupted run never leaves a half-written data file.
void write_file_atomically(const std::string& path, const std::string& text);

}  // namespace datagen

/*
 * Builds the three hexagon data files from two independent six-point order-type searches. Types
 * and metadata come from the first search. For each type, the realization from the second search
 * with the same canonical bit string becomes its coordinates, so both searches must find every
 * type.
 */
#include <stdexcept>

#include "datagen/data_sets.hpp"

namespace datagen {

SearchPlan hexagon_type_plan() {
  SearchPlan plan;
  plan.n = 6;
  plan.expected = 16;
  plan.seed = 0x5eed0006;
  plan.iterations = 200000;
  plan.bound = 1000;
  plan.smallest_box = 4;
  return plan;
}

// A second search with its own seed and much larger coordinates, so that the
// coordinate file realizes each type independently of the metadata.
SearchPlan hexagon_coordinate_plan() {
  SearchPlan plan = hexagon_type_plan();
  plan.seed = 0xc00d0006;
  plan.iterations = 100000;
  plan.bound = 1000000;
  plan.smallest_box = 30000;
  // Keeps the first representative within the bound rather than the smallest one.
  plan.prefer_small = false;
  return plan;
}

std::vector<DataFile> hexagon_data() {
  const auto types = find_order_types(hexagon_type_plan());
  const auto second = find_order_types(hexagon_coordinate_plan());
  std::vector<TypeRecord> records;
  std::vector<std::vector<Point>> realizations;
  for (size_t f = 0; f < types.size(); ++f) {
    records.push_back(describe_type(static_cast<int>(f), types[f]));
    const OrderType* match = nullptr;
    for (const OrderType& t : second)
      if (t.bits == types[f].bits) match = &t;
    // Every type from the first search needs a counterpart in the second; otherwise it would have
    // no coordinates line.
    if (match == nullptr) throw std::logic_error("second hexagon search missed a type");
    realizations.push_back(match->points);
  }
  return {{"hexagon/metadata.txt", type_records_text(records)},
          {"hexagon/face_guard_data.txt", face_guard_text(records)},
          {"hexagon/coordinates.txt", coordinates_text(records, realizations)}};
}

}  // namespace datagen
